#!/usr/bin/env bash
# Installs the system packages the build needs (as root), or names them.
# Extra package names given as arguments are needed too.
# With --demo first: only what `make demo` builds (the command).
set -eu
if [ "${1:-}" = "--demo" ]; then
  shift
  required=(cmake make g++ pkg-config libsndfile1-dev "$@")
  optional=()
else
  required=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsndfile1-dev liblo-dev liblo-tools "$@")
  optional=(puredata-core puredata-dev)  # the Pd external and its tests; skipped without them
fi
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing() { for p in "$@"; do have_pkg "$p" || echo "$p"; done; }
mapfile -t need < <(missing "${required[@]}")
mapfile -t want < <(missing "${optional[@]}")
if [ ${#need[@]} -eq 0 ] && [ ${#want[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${need[*]} ${want[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" "${want[@]}" >/dev/null
  exit 0
fi
if [ ${#want[@]} -gt 0 ]; then
  echo "without ${want[*]} the Pure Data external and its tests are skipped" >&2
  echo "  (sudo apt-get install -y ${want[*]})" >&2
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "missing system packages: ${need[*]}" >&2
  echo "install them with: sudo apt-get install -y ${need[*]}" >&2
  exit 1
fi
