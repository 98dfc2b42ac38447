# The main dialog under the headless dialog layer, against the device simulator's scanner program
# over the loopback channel library.
if(NOT TARGET loopback_libraries OR NOT TARGET app)
  return()
endif()
add_executable(app_main_dialog_test ${CMAKE_SOURCE_DIR}/tests/app/main_dialog_devsim.cpp)
target_include_directories(app_main_dialog_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app)
target_link_libraries(app_main_dialog_test PRIVATE app resources devsim_scanner devsim lumidex_test_support
                      GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(app_main_dialog_test loopback_libraries)
gtest_discover_tests(app_main_dialog_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# The same dialog in real windows, on the virtual display the test command provides.
if(TARGET ui_wx)
  add_executable(app_main_dialog_wx_check ${CMAKE_SOURCE_DIR}/tests/app/main_dialog_wx.cpp)
  target_link_libraries(app_main_dialog_wx_check PRIVATE app ui_wx resources devsim_scanner devsim
                        lumidex_test_support GTest::gtest Threads::Threads ${CMAKE_DL_LIBS})
  add_dependencies(app_main_dialog_wx_check loopback_libraries)
  gtest_discover_tests(app_main_dialog_wx_check DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endif()
