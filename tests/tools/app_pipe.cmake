# The pipe server's tests run the dialog against the device simulator over the loopback channel
# library, with lumidex-twain as the TWAIN data source: in-process, and as the built program for a
# client of another user. The program comes from tests/app (pipe_server_test.cpp).
if(NOT TARGET app_pipe_server_test)
  return()
endif()
target_link_libraries(app_pipe_server_test PRIVATE devsim_scanner devsim twain_tool JPEG::JPEG ${CMAKE_DL_LIBS})
add_dependencies(app_pipe_server_test lumidex-twain)
if(TARGET loopback_libraries)
  add_dependencies(app_pipe_server_test loopback_libraries)
endif()
target_compile_definitions(app_pipe_server_test PRIVATE LUMIDEX_TWAIN_PROGRAM="$<TARGET_FILE:lumidex-twain>")
