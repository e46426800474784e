# Stand-in for the CPM package manager that FINUFFT's build includes. This
# build fetches nothing from the network: every package FINUFFT asks for is a
# folder already on this machine, given as LOCAL_PACKAGE_<name>. A folder with
# a CMakeLists.txt is added as a subproject; the xsimd folder holds headers
# only and becomes an interface target; any other folder (a folder of CMake
# modules) is only named through <name>_SOURCE_DIR.
function(CPMAddPackage)
  cmake_parse_arguments(pkg "" "NAME" "" ${ARGN})
  set(dir "${LOCAL_PACKAGE_${pkg_NAME}}")
  if(NOT dir OR NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "FINUFFT needs the package '${pkg_NAME}': set LOCAL_PACKAGE_${pkg_NAME} "
                        "to a folder that holds it")
  endif()
  if(EXISTS "${dir}/CMakeLists.txt")
    add_subdirectory("${dir}" "${CMAKE_BINARY_DIR}/_local/${pkg_NAME}" EXCLUDE_FROM_ALL)
  elseif(pkg_NAME STREQUAL "xsimd" AND NOT TARGET xsimd)
    add_library(xsimd INTERFACE IMPORTED GLOBAL)
    target_include_directories(xsimd INTERFACE "${dir}")
  endif()
  set(${pkg_NAME}_SOURCE_DIR "${dir}" PARENT_SCOPE)
  set(${pkg_NAME}_ADDED YES PARENT_SCOPE)
endfunction()
