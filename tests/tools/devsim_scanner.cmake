# Tests of the simulator's scanner program.
add_executable(tools_devsim_scanner_test ${CMAKE_CURRENT_LIST_DIR}/devsim_scanner/devsim_scanner_test.cpp)
target_link_libraries(tools_devsim_scanner_test PRIVATE devsim_scanner lumidex_test_support GTest::gtest
                      GTest::gtest_main Threads::Threads JPEG::JPEG PkgConfig::LIBPNG)
gtest_discover_tests(tools_devsim_scanner_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
