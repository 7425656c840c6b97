find_package(GTest REQUIRED)
include(GoogleTest)

# gatekin_add_test(NAME SOURCES... [LABELS l...] [LIBS lib...]): one GoogleTest
# executable, registered with CTest test by test.
function(gatekin_add_test name)
  cmake_parse_arguments(ARG "" "" "LABELS;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE gatekin_internals gatekin_warnings GTest::gtest GTest::gtest_main
                                        GTest::gmock ${ARG_LIBS})
  # gtest_discover_tests cannot pass a list as one property value, so several
  # labels become one ("data:load"); ctest -L matches labels as patterns.
  string(REPLACE ";" ":" labels "${ARG_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" ${ARG_PROPERTIES})
endfunction()
