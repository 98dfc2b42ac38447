# GetFile throughput over the loopback channel, next to a bare socket carrying the same frames.
if(TARGET loopback_libraries)
  add_executable(protocol_bench ${CMAKE_CURRENT_LIST_DIR}/protocol_bench.cpp)
  target_link_libraries(protocol_bench PRIVATE vchannel foundation logging platform devsim benchmark::benchmark
                        Threads::Threads)
  add_dependencies(protocol_bench loopback_libraries)
endif()
