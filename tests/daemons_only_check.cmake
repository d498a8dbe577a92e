# Configures the tree with the tests off and GoogleTest and Google Benchmark
# made unfindable, and checks that the two daemons are still there to build
# and no test is.
# Run as: cmake -DSOURCE_DIR=<tree> -P daemons_only_check.cmake
string(RANDOM LENGTH 8 tag)
set(dir "/tmp/tremlow-daemons-only-${tag}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${dir}" -DBUILD_TESTING=OFF
                        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE "${dir}")
  message(FATAL_ERROR "configuring without the test packages failed: ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${dir}" --target help
                OUTPUT_VARIABLE targets RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${dir}")
foreach(want tremlow gantrel install)
  if(NOT targets MATCHES "\\.\\.\\. ${want}\n")
    message(FATAL_ERROR "no target ${want} without the tests:\n${targets}")
  endif()
endforeach()
if(targets MATCHES "_tests\n")
  message(FATAL_ERROR "test targets built with BUILD_TESTING off:\n${targets}")
endif()
