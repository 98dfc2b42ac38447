# The one benchmark command's program (benchmarks/run.sh): the MD5 digest, GetFile and logging,
# each as a ratio to its anchor measured in the same run. The reference loggers are installed by
# scripts/setup.sh for this program alone.
pkg_check_modules(LOG4CPP REQUIRED IMPORTED_TARGET log4cpp)
find_package(spdlog REQUIRED)
if(TARGET loopback_libraries)
  add_executable(lumidex_bench ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/md5_bench.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/transfer_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/logging_bench.cpp)
  set_target_properties(lumidex_bench PROPERTIES OUTPUT_NAME lumidex-bench)
  target_link_libraries(lumidex_bench PRIVATE vchannel foundation logging platform devsim PkgConfig::LOG4CPP
                        spdlog::spdlog Threads::Threads)
  add_dependencies(lumidex_bench loopback_libraries)
endif()
