# Builds the extension from the library's own sources, one directory up: the same C++ core as
# the program, with zlib for PNG output.
import os

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.relpath(os.path.join(here, ".."), here)
library = [
    "archive/block.cpp", "archive/picture.cpp", "archive/walk.cpp", "bitmap/bmp.cpp",
    "bitmap/encoder.cpp", "bitmap/names.cpp", "bitmap/pixels.cpp", "bitmap/png.cpp",
    "bitmap/widen.cpp",
]
core = Pybind11Extension(
    "ar2bmp._core",
    ["src/core.cpp"] + [os.path.join(root, source) for source in library],
    include_dirs=[os.path.join(root, "include"), root],
    libraries=["z"],
    cxx_std=20,
)
setup(ext_modules=[core])
