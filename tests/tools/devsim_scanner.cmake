# Tests of the simulator's scanner program.
add_executable(tools_devsim_scanner_test ${CMAKE_CURRENT_LIST_DIR}/devsim_scanner/devsim_scanner_test.cpp)
target_link_libraries(tools_devsim_scanner_test PRIVATE devsim_scanner lumidex_test_support GTest::gtest
                      GTest::gtest_main Threads::Threads JPEG::JPEG PkgConfig::LIBPNG)
gtest_discover_tests(tools_devsim_scanner_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# The scanner protocol client through the channel library, the loopback channel and the simulator.
add_executable(scanner_virtualchannel_devsim_test ${CMAKE_SOURCE_DIR}/tests/scanner/virtualchannel_devsim.cpp)
target_link_libraries(scanner_virtualchannel_devsim_test PRIVATE scanner vchannel foundation logging platform devsim_scanner
                      lumidex_test_support GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
if(TARGET loopback_libraries)
  add_dependencies(scanner_virtualchannel_devsim_test loopback_libraries)
endif()
gtest_discover_tests(scanner_virtualchannel_devsim_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
