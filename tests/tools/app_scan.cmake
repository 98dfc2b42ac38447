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
