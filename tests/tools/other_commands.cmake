# The protocol client's buffer, INI, log, drive, USB, clipboard and HTTP-relay commands against
# the device simulator over the loopback channel library.
if(NOT TARGET loopback_libraries)
  return()
endif()
add_executable(vchannel_other_commands_test ${CMAKE_SOURCE_DIR}/tests/vchannel/other_commands_devsim.cpp)
target_link_libraries(vchannel_other_commands_test PRIVATE vchannel foundation logging platform devsim
                      lumidex_test_support GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(vchannel_other_commands_test loopback_libraries)
gtest_discover_tests(vchannel_other_commands_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
