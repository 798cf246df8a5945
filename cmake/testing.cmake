# orvane_test_code(target): the target holds test code only, compiled with light optimisation.
# Test bodies and GoogleTest's expansions take about twice as long to compile at -O2 and gain
# nothing from it; the code under test, in the libraries, keeps the build's flags. The fakes
# keep them too: benchmarks serve from them. A Debug build is left as it is.
function(orvane_test_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
endfunction()

# orvane_test(NAME name LABEL unit|integration|gui [DISPLAY|BUS] [NET] [OPT] SOURCES ... LIBS ...)
# One GoogleTest binary; every test case becomes a CTest test carrying the label. DISPLAY runs
# each case on a virtual X display with a private session bus of its own; BUS runs each case on
# a private session bus alone, one that starts no service by itself; both give the display with
# such a bus. NET runs each case in a
# network namespace of its own (alone, or around the display), for tests whose launcher or
# listener uses the launcher's fixed ports; HOSTS names outside hosts that resolve to 127.0.0.1
# there (implies NET). OPT runs each case in a mount namespace with an empty /opt of its own,
# for stand-ins of programs the launcher looks for there; such cases run one at a time.
# SCREEN WxH (with DISPLAY) gives the display that size instead of 1920x1080. FIXTURES names
# CTest fixtures that every case needs (set up first, also when the case runs alone).
function(orvane_test)
  cmake_parse_arguments(T "DISPLAY;BUS;NET;OPT" "NAME;LABEL;SCREEN;FIXTURES" "SOURCES;LIBS;HOSTS"
    ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  orvane_test_code(${T_NAME})
  set(emulator "")
  if(T_NET OR T_HOSTS)
    list(APPEND emulator "${PROJECT_SOURCE_DIR}/scripts/net-session")
    foreach(host IN LISTS T_HOSTS)
      list(APPEND emulator --host ${host})
    endforeach()
  endif()
  if(T_OPT)
    list(APPEND emulator "${PROJECT_SOURCE_DIR}/scripts/opt-session")
  endif()
  if(T_DISPLAY)
    list(APPEND emulator "${PROJECT_SOURCE_DIR}/scripts/gui-session")
    if(T_SCREEN)
      list(APPEND emulator --screen ${T_SCREEN})
    endif()
    if(T_BUS)
      list(APPEND emulator --private-bus)
    endif()
  elseif(T_BUS)
    list(APPEND emulator "${PROJECT_SOURCE_DIR}/scripts/bus-session")
  endif()
  if(emulator)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
  orvane_warnings(${T_NAME})
  target_precompile_headers(${T_NAME} REUSE_FROM orvane_pch_tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(properties LABELS ${T_LABEL} TIMEOUT 180)
  if(T_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED ${T_FIXTURES})
  endif()
  if(T_OPT)
    # A process scan sees programs that other cases started from their own /opt under the same
    # path: such cases take turns.
    list(APPEND properties RESOURCE_LOCK private-opt)
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()
