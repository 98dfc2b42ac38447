# The mail library against a recording stand-in for the mail composer command.
if(NOT TARGET mapi32)
  return()
endif()
add_executable(tools_mapi_test ${CMAKE_CURRENT_LIST_DIR}/mapi/mapi32_test.cpp)
target_link_libraries(tools_mapi_test PRIVATE platform lumidex_test_support GTest::gtest GTest::gtest_main
                      Threads::Threads)
add_dependencies(tools_mapi_test mapi32)
gtest_discover_tests(tools_mapi_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
