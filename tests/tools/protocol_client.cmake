# The command protocol client against the device simulator over the loopback channel library;
# without the loopback libraries there is no channel to test over.
if(NOT TARGET loopback_libraries)
  return()
endif()
add_executable(vchannel_protocol_client_test ${CMAKE_SOURCE_DIR}/tests/vchannel/protocol_client_devsim.cpp)
target_link_libraries(vchannel_protocol_client_test PRIVATE vchannel foundation logging platform devsim
                      lumidex_test_support GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(vchannel_protocol_client_test loopback_libraries)
gtest_discover_tests(vchannel_protocol_client_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
