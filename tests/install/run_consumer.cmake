# Installs BUILD_DIR into WORK_DIR/prefix, checks the layout and that the
# installed programs start, then configures, builds and runs the consumer
# project (CONSUMER_DIR) against the installed package. Any failure ends the
# script with its output.

# Runs a command; on failure prints what it said and stops.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file bin/sinorec bin/slicerec bin/stackrec bin/centresweep bin/volrec bin/phantomgen
             bin/slicecheck lib/libcbp.a lib/libformats.a include/cbp/engine.h
             include/cbp/status.h lib/cmake/cbp/cbpConfig.cmake lib/cmake/cbp/cbpTargets.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The installed programs find every shared library they link.
foreach(program sinorec slicerec stackrec centresweep volrec)
  run("installed ${program} --help" ${prefix}/bin/${program} --help)
  if(NOT run_output MATCHES "${program}")
    message(FATAL_ERROR "installed ${program} --help printed:\n${run_output}")
  endif()
endforeach()

set(launcher)
if(CXX_LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${CXX_LAUNCHER})
endif()
run("configuring the consumer"
    ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${launcher}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run("the consumer" ${WORK_DIR}/consumer/consumer ${METHODS})
message(STATUS "${run_output}")
