# The program's start-up tests ask the terminal-services loopback library for the session number.
if(TARGET app_lumidex_app_test AND TARGET loopback_libraries)
  add_dependencies(app_lumidex_app_test loopback_libraries)
endif()

# The real program end to end: its own X display (xvfb-run inside the suite's), so that its
# window manager, clicks and keys meet no other test's windows.
if(TARGET lumidex)
  add_executable(app_lumidex_program_e2e ${CMAKE_SOURCE_DIR}/tests/app/lumidex_program_e2e.cpp)
  target_link_libraries(app_lumidex_program_e2e PRIVATE scanner ui resources platform lumidex_test_support
                        GTest::gtest GTest::gtest_main Threads::Threads JPEG::JPEG PkgConfig::LIBPNG)
  add_dependencies(app_lumidex_program_e2e lumidex lumidex-devsim-scanner lumidex-twain loopback_libraries)
  add_test(NAME app_lumidex_program_e2e
           COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:app_lumidex_program_e2e>)
  set_tests_properties(app_lumidex_program_e2e PROPERTIES TIMEOUT 600
                       ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endif()
