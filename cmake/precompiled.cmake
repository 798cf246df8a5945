# Precompiled headers shared by the project's own targets. The standard library and fmt are
# parsed in almost every unit and cost about a third of a unit's compile time; GoogleTest and
# GoogleMock cost as much again in every test unit. Each set is compiled once, in a host target
# of its own, and the other targets reuse it.
#
# GCC takes a precompiled header only where the unit's flags match the host's: the same -O
# level, -fPIC against -fPIE, and the same predefined macros (hence the global -pthread in
# build_flags.cmake). So the library host compiles as a library does and the test host as a
# test program does; a unit whose flags differ compiles without the header, as before.

set(ORVANE_PCH_STANDARD
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <expected>
  <filesystem> <functional> <map> <memory> <mutex> <optional> <span> <string>
  <string_view> <system_error> <thread> <utility> <variant> <vector>)

add_library(orvane_pch_code OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/host.cpp)
target_link_libraries(orvane_pch_code PRIVATE fmt::fmt)
orvane_warnings(orvane_pch_code)
target_precompile_headers(orvane_pch_code PRIVATE ${ORVANE_PCH_STANDARD} <fmt/format.h>)

# orvane_precompiled(target): a library or program of the project's own code reuses the
# library host's headers.
function(orvane_precompiled target)
  target_precompile_headers(${target} REUSE_FROM orvane_pch_code)
endfunction()

if(ORVANE_BUILD_TESTS)
  # Test programs are position-independent executables (-fPIE), compiled as test code.
  add_library(orvane_pch_tests OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/host.cpp)
  set_target_properties(orvane_pch_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(orvane_pch_tests PRIVATE -fPIE)
  orvane_test_code(orvane_pch_tests)
  orvane_warnings(orvane_pch_tests)
  target_link_libraries(orvane_pch_tests PRIVATE fmt::fmt GTest::gtest GTest::gmock)
  target_precompile_headers(orvane_pch_tests PRIVATE
    ${ORVANE_PCH_STANDARD} <fmt/format.h> <gtest/gtest.h> <gmock/gmock.h>)
endif()
