# The Debian packages the project needs, in one place; sourced by scripts/install-deps and
# scripts/run-sample.
#
# build_packages: what building the program and its library takes (scripts/run-sample); the
# HTTP server library is the studio's (--serve).
# test_packages: what scripts/test takes on top: the second compiler and its sanitizer
# runtimes, the test and benchmark libraries, the manual page check, the Windows cross build
# and Wine (32-bit Wine needs the i386 architecture, which install-deps adds), the dialog
# tests' display, the Python module's build, packaging and tests, and the browser that the
# index page's test drives it in, and abidiff, which compares the C interface with the last
# release's.
build_packages=(cmake ninja-build g++ libdeflate-dev zlib1g-dev libspng-dev libcpp-httplib-dev)
test_packages=(clang libclang-rt-14-dev libgtest-dev googletest libbenchmark-dev
               pkg-config groff
               g++-mingw-w64-x86-64 g++-mingw-w64-i686 libz-mingw-w64-dev wine wine64 wine32:i386
               xvfb xdotool zenity
               python3-dev python3-venv python3-setuptools python3-wheel
               python3-pybind11 python3-pil python3-numpy python3-pytest python3-mypy
               chromium chromium-driver python3-selenium abigail-tools)
# ImageMagick: the editor the edit loop's test saves pictures with, and the fonts the edit loop's
# benchmark draws text in (ImageMagick only recommends them, and install-deps takes no
# recommended packages).
test_packages+=(imagemagick fonts-urw-base35)

# Prints those of the named packages that are not installed, one a line.
missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" ||
            echo "$p"
    done
}
