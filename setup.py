# Builds the module's core through CMake (the same flags as the command and
# the tests: -ffp-contract=off, no fast-math), for the python3 running pip,
# stripped of its debug information.
import os
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def build_jobs(parallel):
    """build_ext -j N, else the build's own setting (JOBS, as make takes it, or
    CMake's CMAKE_BUILD_PARALLEL_LEVEL), else one job a core."""
    for value in (parallel, os.environ.get("JOBS"), os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL")):
        if value not in (None, "", True, 0):
            return str(int(value))
    return str(os.cpu_count() or 2)


class cmake_build(build_ext):
    def build_extension(self, ext):
        package_dir = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.run(
            [
                "cmake", "-S", HERE, "-B", build,
                "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                "-DBUILD_TESTING=OFF",
                f"-DEDOR_PYTHON_EXECUTABLE={sys.executable}",
                f"-DEDOR_PYTHON_DIR={os.path.dirname(package_dir)}",
                "-DEDOR_PYTHON_STRIP=ON",
            ],
            check=True,
        )
        subprocess.run(
            ["cmake", "--build", build, "--target", "edor_python", "-j", build_jobs(self.parallel)], check=True
        )
        if not os.path.exists(self.get_ext_fullpath(ext.name)):
            sys.exit("edor: CMake built no Python module (see its lines above: numpy, pybind11, python3-dev?)")


setup(
    packages=["edor"],
    package_dir={"": "src/python"},
    ext_modules=[Extension("edor._core", sources=[])],
    cmdclass={"build_ext": cmake_build},
)
