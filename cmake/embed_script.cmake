# Turns a script file into a C++ header: its text as a raw string literal and the base64 of
# its SHA-256, the form a Content-Security-Policy names an inline script by. Run as
#   cmake -DINPUT=file.js -DOUTPUT=file.h -DNAME=identifier -P embed_script.cmake
# so the policy's hash is made from the very text the page holds and cannot go stale.
file(READ "${INPUT}" text)
file(SHA256 "${INPUT}" hex)
set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
set(base64 "")
# 32 bytes: ten groups of three, then two bytes and one '='.
foreach(at RANGE 0 58 6)
  string(SUBSTRING "${hex}" ${at} 6 group)
  math(EXPR value "0x${group}")
  foreach(shift 18 12 6 0)
    math(EXPR index "(${value} >> ${shift}) & 63")
    string(SUBSTRING "${alphabet}" ${index} 1 letter)
    string(APPEND base64 "${letter}")
  endforeach()
endforeach()
string(SUBSTRING "${hex}" 60 4 group)
math(EXPR value "0x${group} << 2")
foreach(shift 12 6 0)
  math(EXPR index "(${value} >> ${shift}) & 63")
  string(SUBSTRING "${alphabet}" ${index} 1 letter)
  string(APPEND base64 "${letter}")
endforeach()
string(APPEND base64 "=")
string(FIND "${text}" ")js\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the literal's closing sequence")
endif()
file(WRITE "${OUTPUT}.new"
  "// Made from ${NAME}'s script by cmake/embed_script.cmake: do not edit.\n#pragma once\n"
  "inline constexpr char ${NAME}[] = R\"js(${text})js\";\n"
  "inline constexpr char ${NAME}_hash[] = \"sha256-${base64}\";\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
