# The program's start-up tests ask the terminal-services loopback library for the session number.
if(TARGET app_lumidex_app_test AND TARGET loopback_libraries)
  add_dependencies(app_lumidex_app_test loopback_libraries)
endif()
