# Tests of lumidex-twain against a stand-in server on the platform's pipe; the program's own record
# code builds the replies and reads the requests back.
add_executable(tools_twain_test ${CMAKE_CURRENT_LIST_DIR}/twain/twain_test.cpp)
target_link_libraries(tools_twain_test PRIVATE twain_tool scanner lumidex_test_support GTest::gtest
                      GTest::gtest_main Threads::Threads)
# The default pipe name asks the terminal-services loopback library for the console session.
if(TARGET loopback_libraries)
  add_dependencies(tools_twain_test loopback_libraries)
endif()
gtest_discover_tests(tools_twain_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
