# Tests of the client-device simulator.
add_executable(tools_devsim_test ${CMAKE_CURRENT_LIST_DIR}/devsim/devsim_test.cpp)
target_link_libraries(tools_devsim_test PRIVATE devsim lumidex_test_support GTest::gtest
                      GTest::gtest_main Threads::Threads ZLIB::ZLIB)
gtest_discover_tests(tools_devsim_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
