# lumidex_optional_dependency(NAME FOUND WHAT): without NAME, WHAT is not built. A developer's
# machine goes on without it and says so; under LUMIDEX_CI configure stops, as a green run would
# otherwise not have built or run it.
function(lumidex_optional_dependency name found what)
  if(found)
    return()
  endif()
  if(LUMIDEX_CI)
    message(FATAL_ERROR "${name} not found: ${what} would not be built or tested, which LUMIDEX_CI "
                        "does not allow (scripts/setup.sh installs it)")
  endif()
  message(STATUS "${name} not found: ${what} not built")
endfunction()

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

# lumidex_links_ui(OUT lib...): OUT is TRUE when the dialog layer (`ui`) is among the libraries or
# what they link, however deep.
function(lumidex_links_ui out)
  set(queue ${ARGN})
  set(seen)
  while(queue)
    list(POP_FRONT queue lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib STREQUAL "ui")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${lib} AND NOT lib IN_LIST seen)
      list(APPEND seen ${lib})
      get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
      if(deps)
        list(APPEND queue ${deps})
      endif()
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Time limits of the tests, in seconds: a test that hangs is stopped there and fails by name, and
# the suite goes on. Measured under AddressSanitizer with the suite at -j 6 on a loaded 8-core
# machine: a unit test takes at most 4 s, a window check 13 s (its own deadline ends a hang at
# 90 s), the desktop check 18 s for its seven cases (each case's deadline ends a hang at 90 s) and
# the program's end-to-end test 55 s for its six cases. The limits leave room for ThreadSanitizer
# and a loaded 2-core machine, so that only a hang reaches them, and each covers the deadlines of
# what runs under it.
# Each can be set at configure (-DLUMIDEX_TEST_TIMEOUT=...).
macro(lumidex_default var value)
  if(NOT DEFINED ${var})
    set(${var} ${value})
  endif()
endmacro()
lumidex_default(LUMIDEX_TEST_TIMEOUT 240)         # each unit test
lumidex_default(LUMIDEX_WINDOW_TEST_TIMEOUT 300)  # each window check
# Each case of the desktop check, which starts a display and a window manager of its own.
lumidex_default(LUMIDEX_DESKTOP_CHECK_TIMEOUT 300)
lumidex_default(LUMIDEX_PROGRAM_E2E_TIMEOUT 300)  # each case of the program's end-to-end test

# lumidex_guard_skips(TARGET): under CI (LUMIDEX_CI=1) a test of TARGET that skips fails.
function(lumidex_guard_skips target)
  if(TARGET lumidex_ci_guard)
    target_link_libraries(${target} PRIVATE lumidex_ci_guard)
  endif()
endfunction()

# lumidex_check_skip_guards(DIR): every GoogleTest program defined below DIR has the skip guard, so
# that no test passes CI by skipping; a program registered by hand must call lumidex_guard_skips.
function(lumidex_check_skip_guards dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(libs ${target} LINK_LIBRARIES)
      set(gtest FALSE)
      foreach(lib GTest::gtest GTest::gtest_main GTest::gmock GTest::gmock_main)
        if(lib IN_LIST libs)
          set(gtest TRUE)
        endif()
      endforeach()
      if(gtest AND NOT "lumidex_ci_guard" IN_LIST libs)
        message(FATAL_ERROR "Test program ${target} lacks the skip guard (lumidex_guard_skips): under "
                            "LUMIDEX_CI=1 a test of it that skips would pass")
      endif()
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    lumidex_check_skip_guards(${child})
  endforeach()
endfunction()

# lumidex_discover_tests(TARGET TIMEOUT seconds [SLOW] [ONE_AT_A_TIME]): each case of the
# GoogleTest program TARGET a test of its own, found when the suite runs, with the time limit given.
# Each case (and the listing) runs through tests/support/own_temp_folder.sh, with a temporary, a
# runtime and a home folder of its own, and fails when it leaves anything in the first two.
# SLOW: each case takes seconds (it starts a display, the toolkit, the program), so CTest starts
# these first and fills the processors around them with the short ones, rather than finishing on
# a few long ones. ONE_AT_A_TIME: no two cases of TARGET run at the same time (other tests still
# run beside them).
# A listing that fails stops CTest with the error; one that names no case would let the
# program's cases vanish from a green suite, so a test that fails, with the listing, stands in
# for them.
function(lumidex_discover_tests target)
  cmake_parse_arguments(ARG "SLOW;ONE_AT_A_TIME" "TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    message(FATAL_ERROR "lumidex_discover_tests(${target}): no TIMEOUT")
  endif()
  set(scheduling)
  if(ARG_SLOW)
    # CTest runs the tests of higher cost first; a run's measured times take its place later.
    list(APPEND scheduling COST 100)
  endif()
  if(ARG_ONE_AT_A_TIME)
    list(APPEND scheduling RESOURCE_LOCK ${target})
  endif()
  # Read when the cases are registered: the prefix of every command the discovery writes.
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/own_temp_folder.sh)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST lumidex_cases_${target}
                       PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${scheduling} ENVIRONMENT "LUMIDEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # Read by CTest after the discovery's own file, which sets the list of the cases it found.
  set(check ${CMAKE_CURRENT_BINARY_DIR}/${target}_has_cases.cmake)
  string(CONFIGURE [==[
if(EXISTS "$<TARGET_FILE:@target@>" AND NOT lumidex_cases_@target@)
  add_test(@target@_LISTS_NO_CASE /bin/sh -c [=["$0" --gtest_list_tests; echo "@target@: its listing (above) names no case"; exit 1]=]
           "$<TARGET_FILE:@target@>")
endif()
]==] content @ONLY)
  file(GENERATE OUTPUT ${check} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${check})
endfunction()

# lumidex_test(NAME SOURCES src... [LIBS lib...] [NEEDS_LOOPBACK] [OWN_MAIN] [TIMEOUT seconds]): one
# GoogleTest program, registered with CTest test by test, each test with a time limit. Under CI
# (LUMIDEX_CI=1) a test that skips fails; with the dialog layer, a test must also have scripted
# every box it met and met every box it scripted. NEEDS_LOOPBACK: the program loads the loopback
# channel libraries from its own folder, so they are built before it. OWN_MAIN: the program brings
# its own main (the window checks, which start the toolkit first), and its tests get the window
# checks' limit and are started first (SLOW of lumidex_discover_tests). TIMEOUT: another limit for
# each of its tests.
function(lumidex_test name)
  cmake_parse_arguments(ARG "NEEDS_LOOPBACK;OWN_MAIN" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set(main GTest::gtest_main)
  set(timeout ${LUMIDEX_TEST_TIMEOUT})
  if(ARG_OWN_MAIN)
    set(main)
    set(timeout ${LUMIDEX_WINDOW_TEST_TIMEOUT})
  endif()
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  set(slow)
  if(ARG_OWN_MAIN)
    set(slow SLOW)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumidex_test_support GTest::gtest GTest::gmock ${main}
                        Threads::Threads)
  # Under CI a skipped test fails. A box the test did not script, or a scripted answer it left
  # unused, fails the test.
  lumidex_guard_skips(${name})
  lumidex_links_ui(has_ui ${ARG_LIBS})
  if(has_ui AND TARGET lumidex_headless_guard)
    target_link_libraries(${name} PRIVATE lumidex_headless_guard)
  endif()
  if(ARG_NEEDS_LOOPBACK AND TARGET loopback_libraries)
    add_dependencies(${name} loopback_libraries)
  endif()
  lumidex_discover_tests(${name} TIMEOUT ${timeout} ${slow})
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
