# Finds libspng as the imported target spng::spng.
include(${CMAKE_CURRENT_LIST_DIR}/ar2bmp-find-library.cmake)
ar2bmp_find_library(spng spng.h spng spng::spng)
