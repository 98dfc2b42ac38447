# The application's scan tests run the dialog against the device simulator over the loopback
# channel library, and mail through the real mail library; their programs come from
# tests/app (scan_*_test.cpp) and get the simulator and the peers' libraries here.
foreach(target app_scan_execution_test app_scan_launch_test)
  if(NOT TARGET ${target})
    continue()
  endif()
  target_link_libraries(${target} PRIVATE devsim_scanner JPEG::JPEG ${CMAKE_DL_LIBS})
  if(TARGET loopback_libraries)
    add_dependencies(${target} loopback_libraries)
  endif()
  if(TARGET mapi32)
    add_dependencies(${target} mapi32)
  endif()
endforeach()

# The scan button on the virtual display the test command provides, through the wxWidgets back end.
if(TARGET ui_wx AND TARGET app AND TARGET loopback_libraries)
  add_executable(app_scan_wx_check ${CMAKE_SOURCE_DIR}/tests/app/wx/scan_wx_check.cpp)
  target_link_libraries(app_scan_wx_check PRIVATE app ui_wx resources devsim_scanner devsim lumidex_test_support
                        GTest::gtest Threads::Threads ${CMAKE_DL_LIBS})
  add_dependencies(app_scan_wx_check loopback_libraries)
  gtest_discover_tests(app_scan_wx_check DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endif()
