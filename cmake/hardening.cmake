# Debian's hardening flags for the Release build, the one `make package` packs: the flags that
# dpkg-buildflags adds when every hardening feature is on to what it gives with them off (stack
# protector, fortified libc calls, format checks, read-only relocations and immediate binding;
# position independence is the compiler's default on Debian). The optimisation and debug flags
# stay the build type's. The developer and test builds keep their own flags, and the objects
# ccache holds for them; a sanitizer build takes none.
if(ORVANE_SANITIZE)
  return()
endif()
find_program(ORVANE_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT ORVANE_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: built without Debian's hardening flags "
    "(scripts/install-deps installs dpkg-dev)")
  return()
endif()

# orvane_debian_hardening(<FLAGS> <out>): the flags of <FLAGS> (CPPFLAGS, CXXFLAGS, LDFLAGS)
# that the hardening features add.
function(orvane_debian_hardening kind out)
  foreach(features IN ITEMS on off)
    set(option "+all")
    if(features STREQUAL "off")
      set(option "-all")
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=${option}"
        "${ORVANE_DPKG_BUILDFLAGS}" --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags_${features} UNIX_COMMAND "${flags}")
  endforeach()
  if(flags_off)
    list(REMOVE_ITEM flags_on ${flags_off})
  endif()
  set(${out} ${flags_on} PARENT_SCOPE)
endfunction()

orvane_debian_hardening(CPPFLAGS hardening_cpp)
orvane_debian_hardening(CXXFLAGS hardening_cxx)
orvane_debian_hardening(LDFLAGS hardening_ld)
list(JOIN hardening_cpp " " shown_cpp)
list(JOIN hardening_cxx " " shown_cxx)
list(JOIN hardening_ld " " shown_ld)
message(STATUS "Debian's hardening flags of the Release build: ${shown_cpp} ${shown_cxx} ${shown_ld}")
foreach(flag IN LISTS hardening_cpp hardening_cxx)
  add_compile_options($<$<AND:$<CONFIG:Release>,$<COMPILE_LANGUAGE:C,CXX>>:${flag}>)
endforeach()
foreach(flag IN LISTS hardening_ld)
  add_link_options($<$<CONFIG:Release>:${flag}>)
endforeach()
