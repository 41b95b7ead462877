#!/usr/bin/env bash
# Installs the system packages the build needs (as root), or names them.
# Extra package names given as arguments are needed too.
# With --demo first: only what `make demo` builds (the command).
set -eu
# Skipped without them: the Pd external and its tests; the Python module and its tests;
# the LV2 plugin and its tests (lv2-dev; liblilv-dev, lilv-utils, sordi and jalv test it).
pd=()
lv2=()
python=()
if [ "${1:-}" = "--demo" ]; then
  shift
  required=(cmake make g++ pkg-config libsndfile1-dev libjack-jackd2-dev libboost-dev "$@")
else
  # jackd2: the tests of edor play start their own JACK servers; sox reads what edor writes.
  required=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsndfile1-dev
            libjack-jackd2-dev libboost-dev jackd2 liblo-dev liblo-tools sox "$@")
  pd=(puredata-core puredata-dev)
  lv2=(lv2-dev liblilv-dev lilv-utils sordi jalv)
  # python3-distributed: render_many on a Dask cluster, and its test.
  python=(python3 python3-dev python3-numpy python3-pybind11 pybind11-dev python3-pytest python3-setuptools
          python3-distributed)
fi
optional=("${pd[@]}" "${python[@]}" "${lv2[@]}")
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing() { for p in "$@"; do have_pkg "$p" || echo "$p"; done; }
mapfile -t need < <(missing "${required[@]}")
mapfile -t want < <(missing "${optional[@]}")
if [ ${#need[@]} -eq 0 ] && [ ${#want[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${need[*]} ${want[*]}" >&2
  apt-get update -qq
  # jackd2 asks whether to give the audio group real-time priority: no (a
  # test server needs none); and without the desktop tools it recommends.
  rest=()
  for p in "${need[@]}" "${want[@]}"; do
    if [ "$p" = jackd2 ]; then
      echo "jackd2 jackd/tweak_rt_limits boolean false" | debconf-set-selections
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends jackd2 >/dev/null
    else
      rest+=("$p")
    fi
  done
  if [ ${#rest[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${rest[@]}" >/dev/null
  fi
  exit 0
fi
mapfile -t want_pd < <(missing "${pd[@]}")
mapfile -t want_python < <(missing "${python[@]}")
mapfile -t want_lv2 < <(missing "${lv2[@]}")
if [ ${#want_pd[@]} -gt 0 ]; then
  echo "without ${want_pd[*]} the Pure Data external and its tests are skipped" >&2
  echo "  (sudo apt-get install -y ${want_pd[*]})" >&2
fi
if [ ${#want_python[@]} -gt 0 ]; then
  echo "without ${want_python[*]} the Python module and its tests are skipped" >&2
  echo "  (sudo apt-get install -y ${want_python[*]})" >&2
fi
if [ ${#want_lv2[@]} -gt 0 ]; then
  echo "without ${want_lv2[*]} the LV2 plugin or its tests are skipped" >&2
  echo "  (sudo apt-get install -y ${want_lv2[*]})" >&2
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "missing system packages: ${need[*]}" >&2
  echo "install them with: sudo apt-get install -y ${need[*]}" >&2
  exit 1
fi
