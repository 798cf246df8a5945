# orvane_test(NAME name LABEL unit|integration|gui [DISPLAY [OWN_LOOPBACK]|BUS] SOURCES ... LIBS ...)
# One GoogleTest binary; every test case becomes a CTest test carrying the label. DISPLAY runs
# each case on a virtual X display with a private session bus of its own; BUS runs each case on
# a private session bus alone, one that starts no service by itself.
function(orvane_test)
  cmake_parse_arguments(T "DISPLAY;BUS;OWN_LOOPBACK" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_DISPLAY AND T_OWN_LOOPBACK)
    # A network namespace of the test's own: for launchers that listen on a fixed port.
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
      "${PROJECT_SOURCE_DIR}/scripts/own-loopback;${PROJECT_SOURCE_DIR}/scripts/gui-session")
  elseif(T_DISPLAY)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/gui-session")
  elseif(T_BUS)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/bus-session")
  endif()
  orvane_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 180
    DISCOVERY_TIMEOUT 60)
endfunction()
