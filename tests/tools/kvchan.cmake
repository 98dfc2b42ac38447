# Tests of the relay inside the kvchan FreeRDP add-in (built from its source, without FreeRDP).
add_executable(tools_kvchan_relay_test ${CMAKE_CURRENT_LIST_DIR}/kvchan/relay_test.cpp
               ${CMAKE_SOURCE_DIR}/tools/kvchan_client/src/relay.cpp)
target_include_directories(tools_kvchan_relay_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/kvchan_client/src)
target_link_libraries(tools_kvchan_relay_test PRIVATE lumidex_test_support GTest::gtest GTest::gtest_main
                      Threads::Threads)
gtest_discover_tests(tools_kvchan_relay_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
