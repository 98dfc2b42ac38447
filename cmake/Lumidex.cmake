# lumidex_module(NAME [LIBS lib...]): a static library from every .cpp below NAME/src, with
# NAME/include public.
function(lumidex_module name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    # An empty library would link and hide the mistake (a moved folder, a misspelt path) until
    # some program lacked a symbol.
    message(FATAL_ERROR "Module ${name}: no source matches ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# lumidex_test(NAME SOURCES src... [LIBS lib...] [NEEDS_LOOPBACK] [OWN_MAIN]): one GoogleTest
# program, registered with CTest test by test. NEEDS_LOOPBACK: the program loads the loopback
# channel libraries from its own folder, so they are built before it. OWN_MAIN: the program brings
# its own main (the window checks, which start the toolkit first).
function(lumidex_test name)
  cmake_parse_arguments(ARG "NEEDS_LOOPBACK;OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set(main GTest::gtest_main)
  if(ARG_OWN_MAIN)
    set(main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumidex_test_support GTest::gtest GTest::gmock ${main}
                        Threads::Threads)
  if(ARG_NEEDS_LOOPBACK AND TARGET loopback_libraries)
    add_dependencies(${name} loopback_libraries)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# lumidex_tests(DIR [LIBS lib...] [NEEDS_LOOPBACK]): one program per *_test.cpp in tests/DIR, named
# DIR_<stem>, through lumidex_test.
function(lumidex_tests dir)
  cmake_parse_arguments(ARG "NEEDS_LOOPBACK" "" "LIBS" ${ARGN})
  set(loopback)
  if(ARG_NEEDS_LOOPBACK)
    set(loopback NEEDS_LOOPBACK)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    lumidex_test(${dir}_${stem} SOURCES ${src} LIBS ${ARG_LIBS} ${loopback})
  endforeach()
endfunction()

# lumidex_warnings_as_errors(DIR): -Werror on every compiled target defined below DIR, one target
# at a time. Headers included as system headers (wxWidgets, GTK) stay out of it, as they are out
# of the warnings.
function(lumidex_warnings_as_errors dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    lumidex_warnings_as_errors(${child})
  endforeach()
endfunction()
