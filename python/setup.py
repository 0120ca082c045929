# Builds the extension from the library's own sources, one directory up: the same C++ core as
# the program. PNG output uses libdeflate where its header is installed, else zlib.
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
libdeflate = os.path.exists("/usr/include/libdeflate.h")
core = Pybind11Extension(
    "ar2bmp._core",
    ["src/core.cpp"] + [os.path.join(root, source) for source in library],
    include_dirs=[os.path.join(root, "include"), root],
    define_macros=[("AR2BMP_LIBDEFLATE", "1")] if libdeflate else [],
    libraries=["deflate" if libdeflate else "z"],
    cxx_std=20,
)
setup(ext_modules=[core])
