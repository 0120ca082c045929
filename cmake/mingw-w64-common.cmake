# Cross-compiling the Windows program with MinGW-w64 for MINGW_ARCH, statically linked so
# that the .exe runs on its own. The posix thread model, for the std::mutex that GoogleTest
# uses. Tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${MINGW_ARCH})
set(CMAKE_C_COMPILER ${MINGW_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# -static does not reach a library named by its path: FindZLIB would name the import library
# libz.dll.a, and the program would need zlib1.dll, which Windows does not have. The same
# toolchain makes a consumer of the zip link the static libz.a as well.
set(ZLIB_USE_STATIC_LIBS ON)
# Tests run through Wine. A preset that gives its own emulator (Wine with the environment of
# its own prefix) keeps it: a plain set() here would hide that cache entry.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
