# `cmake --install build --prefix DIR`: the programs in DIR/bin, the static
# libraries in DIR/lib, their headers in DIR/include/cbp and a package config
# in DIR/lib/cmake/cbp, so that another project's
#   find_package(cbp CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE cbp::cbp)
# builds against the engine (and cbp::scan, cbp::image, cbp::pipeline,
# cbp::formats, cbp::stages for the rest of the library). The other exported
# targets are the parts these link; a caller need not name them.
include(CMakePackageConfigHelpers)

set(cbp_install_config_dir lib/cmake/cbp)

# The libraries a caller links, with every library they link in turn.
set(cbp_install_libraries cbp cbpfilters cbpangles cbpstatus numbers inputfile threadbudget fftwplanner scan
    outputfile sliceimage pipelinecontracts pipeline formats stages)
if(TARGET cudahost)
  list(APPEND cbp_install_libraries cudahost)
endif()
if(TARGET cbpfourier)
  list(APPEND cbp_install_libraries cbpfourier)
endif()
# Shorter names for the targets a caller may name.
set_target_properties(cbpstatus PROPERTIES EXPORT_NAME status)
set_target_properties(sliceimage PROPERTIES EXPORT_NAME image)

# The programs and tools; the MPI ones where they are built.
set(cbp_install_programs)
foreach(program sinorec slicerec stackrec centresweep volrec stackrec_mpi volrec_mpi
                phantomgen slicecheck)
  if(TARGET ${program})
    list(APPEND cbp_install_programs ${program})
  endif()
endforeach()
# The programs are installed as built, run path included, so that they find
# the shared libraries outside the system's folders (FINUFFT's prefix, HDF5's,
# MPI's) where the build found them; and the build's binaries stay as they were.
foreach(program IN LISTS cbp_install_programs)
  install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION bin)
endforeach()

# (The installed targets' headers are in include/cbp.)
install(TARGETS ${cbp_install_libraries} EXPORT cbpTargets
        ARCHIVE DESTINATION lib
        INCLUDES DESTINATION include/cbp)

# Every header of the library's folders, side by side as the sources include
# them.
set(cbp_install_header_dirs cbp common scan image pipeline formats stages)
if(TARGET cudahost)
  list(APPEND cbp_install_header_dirs platform/host)
endif()
foreach(dir IN LISTS cbp_install_header_dirs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION include/cbp
          FILES_MATCHING PATTERN "*.h")
endforeach()

install(EXPORT cbpTargets NAMESPACE cbp:: DESTINATION ${cbp_install_config_dir})
# The HDF5 libraries that formats links, for the package to check.
find_package(HDF5 REQUIRED COMPONENTS C)
set(cbp_hdf5_libraries)
foreach(library IN LISTS HDF5_C_LIBRARIES)
  string(APPEND cbp_hdf5_libraries " \"${library}\"")
endforeach()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/cbpConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/cbpConfig.cmake
                              INSTALL_DESTINATION ${cbp_install_config_dir})
install(FILES ${PROJECT_BINARY_DIR}/cbpConfig.cmake DESTINATION ${cbp_install_config_dir})
