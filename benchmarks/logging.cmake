add_executable(logging_bench ${CMAKE_CURRENT_LIST_DIR}/logging_bench.cpp)
target_include_directories(logging_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(logging_bench PRIVATE logging foundation platform benchmark::benchmark Threads::Threads)
