# Finds libdeflate as the imported target libdeflate::libdeflate.
include(${CMAKE_CURRENT_LIST_DIR}/ar2bmp-find-library.cmake)
ar2bmp_find_library(libdeflate libdeflate.h deflate libdeflate::libdeflate)
