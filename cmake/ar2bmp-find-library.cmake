# ar2bmp_find_library(NAME HEADER LIBRARY TARGET): the find module of a library that Debian
# packages without a CMake package of its own: finds its header and library and makes the
# imported target TARGET. Used by Findlibdeflate.cmake and Findspng.cmake, which are installed
# beside ar2bmp's CMake package with this file.
macro(ar2bmp_find_library name header library target)
  find_path(${name}_INCLUDE_DIR ${header})
  find_library(${name}_LIBRARY ${library})
  include(FindPackageHandleStandardArgs)
  find_package_handle_standard_args(${name} REQUIRED_VARS ${name}_LIBRARY ${name}_INCLUDE_DIR)
  mark_as_advanced(${name}_INCLUDE_DIR ${name}_LIBRARY)
  if(${name}_FOUND AND NOT TARGET ${target})
    add_library(${target} UNKNOWN IMPORTED)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION ${${name}_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${${name}_INCLUDE_DIR})
  endif()
endmacro()
