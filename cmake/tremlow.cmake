# tremlow_library(NAME SOURCES file... [DEPS target...])
# One static library per part of the system, from the sources it lists; a
# listed file that is missing fails the configure step.
function(tremlow_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Every test case's time limit, the one place it is set.
set(TREMLOW_TEST_TIMEOUT 300)

# tremlow_tests(NAME SOURCES file... [DEPS target...])
# One GoogleTest binary per test folder; each TEST becomes its own CTest case.
function(tremlow_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TREMLOW_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TREMLOW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${TREMLOW_TEST_TIMEOUT})
endfunction()
