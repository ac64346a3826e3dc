"""Builds the wheel of the Python module with CMake (see pyproject.toml).

The wheel holds the package as an install has it, made self-contained:

    varnel/__init__.py, __init__.pyi, py.typed, _varnel.*.so   (RPATH $ORIGIN/lib)
    varnel/lib/libvarnel.so.N, libvarnel_core.so.N            (found through the module's RPATH)
    varnel/share/varnel/CV, MAPPING                           (found by the library beside itself)

System libraries (Xerces-C, zlib, OpenSSL, libdeflate, msnumpress) stay dependencies of the system.

VARNEL_CMAKE_BUILD_DIR names an existing, built CMake build directory to take the module from
(it is brought up to date first); without it, the project is configured and built under the
setuptools build directory, with CMAKE_ARGS (split as a shell would) added to the configuration
and CMAKE_BUILD_PARALLEL_LEVEL setting the build's jobs.
"""
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = os.path.join("build", "wheel")  # setuptools' own files, beside a CMake build/ tree
LIBRARIES = ("varnel_core", "varnel")


def version():
    text = open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8").read()
    return re.search(r"project\(Varnel VERSION ([0-9.]+)", text).group(1)


def run(*command):
    print(" ".join(command), flush=True)
    subprocess.run(command, check=True)


class CMakeBuild(build_ext):
    """Builds (or brings up to date) the CMake tree, installs it into a staging prefix and takes
    the package, the libraries and the data from there."""

    def build_extension(self, ext):
        build = os.environ.get("VARNEL_CMAKE_BUILD_DIR")
        if build:
            build = os.path.abspath(build)
            run("cmake", "--build", build, "--target", "varnel_python")
        else:
            build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
            run("cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                "-DVARNEL_BUILD_GUI=OFF", "-DVARNEL_BUILD_BENCH=OFF", f"-DVARNEL_PYTHON_EXECUTABLE={sys.executable}",
                *shlex.split(os.environ.get("CMAKE_ARGS", "")))
            run("cmake", "--build", build)
        stage = os.path.abspath(os.path.join(self.build_temp, "stage"))
        shutil.rmtree(stage, ignore_errors=True)
        run("cmake", "--install", build, "--prefix", stage, "--strip")

        installed = glob.glob(os.path.join(stage, "**", "varnel", "_varnel*.so"), recursive=True)
        if len(installed) != 1:
            raise RuntimeError(f"the install in {stage} holds {len(installed)} Python modules, not one")
        target = self.get_ext_fullpath(ext.name)
        package = os.path.dirname(target)
        os.makedirs(package, exist_ok=True)
        if os.path.basename(installed[0]) != os.path.basename(target):
            raise RuntimeError(f"{installed[0]} was built for another interpreter than {sys.executable}")
        shutil.copyfile(installed[0], target)

        lib = os.path.join(package, "lib")
        shutil.rmtree(lib, ignore_errors=True)
        os.makedirs(lib)
        for name in LIBRARIES:
            # Under the name the module asks for, the SONAME: the shortest of the versioned names
            # (libvarnel.so.0.1 beside libvarnel.so.0.1.0). A wheel keeps no links.
            linked = min(glob.glob(os.path.join(stage, "lib*", f"lib{name}.so.*")), key=len)
            shutil.copyfile(os.path.realpath(linked), os.path.join(lib, os.path.basename(linked)))
        share = os.path.join(package, "share", "varnel")
        shutil.rmtree(share, ignore_errors=True)
        shutil.copytree(os.path.join(stage, "share", "varnel"), share)


os.makedirs(os.path.join(SOURCE, BUILD_BASE), exist_ok=True)
setup(
    version=version(),
    packages=["varnel"],
    package_dir={"varnel": "python/varnel"},
    package_data={"varnel": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("varnel._varnel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
