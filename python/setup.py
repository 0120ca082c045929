# Builds ar2bmp._core with CMake (python/CMakeLists.txt): the extension links the library
# target of the project's own CMake build, compiled in parallel, so that the library's sources
# and its deflate detection are listed once, in the top-level CMakeLists.txt. In the source
# tree the library is one directory up; an sdist carries a copy of it in library/.
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

here = Path(__file__).resolve().parent
# What of the project an sdist leaves out: the module itself, builds, and what only the tests
# and the project's own scripts need (the program's code, driver/, is part of the module). Everything else at the top, the library's sources and build files among
# them, goes into library/.
not_library = {"python", "build", "tests", "fuzz", "bench", "examples", "samples", "scripts"}


def library_root():
    bundled = here / "library"
    return bundled if (bundled / "CMakeLists.txt").exists() else here.parent


def project_version():
    # The one version of the project: the top-level CMake project's.
    text = (library_root() / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*ar2bmp\s+VERSION\s+([0-9][0-9.]*)", text)
    if found is None:
        raise RuntimeError("no project version in the library's CMakeLists.txt")
    return found.group(1)


class cmake_build_ext(build_ext):
    """Configures python/CMakeLists.txt and builds the module with every processor."""

    def build_extension(self, ext):
        import pybind11

        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        work = Path(self.build_temp).resolve() / "cmake"
        built = work / "module"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        configure = ["cmake", "-S", str(here), "-B", str(work), *generator,
                     "-DCMAKE_BUILD_TYPE=Release",
                     f"-DAR2BMP_SOURCE_DIR={library_root()}",
                     f"-DAR2BMP_MODULE_DIR={built}",
                     f"-DPython_EXECUTABLE={sys.executable}",
                     f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"]
        jobs = self.parallel if isinstance(self.parallel, int) and self.parallel > 0 else \
            os.cpu_count() or 1
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(work), "--target", "_core", "--parallel",
                        str(jobs)], check=True)
        modules = sorted(built.glob("_core*"))
        if len(modules) != 1:
            raise RuntimeError(f"expected one built module in {built}, found {modules}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(modules[0], target)


class library_sdist(sdist):
    """Adds the library's sources and build files, as library/, to the source tree."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        for source in sorted(library_root().iterdir()):
            if source.name.startswith(".") or source.name in not_library:
                continue
            destination = Path(base_dir) / "library" / source.name
            if source.is_dir():
                shutil.copytree(source, destination, dirs_exist_ok=True,
                                ignore=shutil.ignore_patterns("__pycache__", "*.BMP", "*.PNG"))
            else:
                destination.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(source, destination)


setup(
    version=project_version(),
    ext_modules=[Extension("ar2bmp._core", sources=[])],
    cmdclass={"build_ext": cmake_build_ext, "sdist": library_sdist},
)
