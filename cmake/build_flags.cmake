# Settings that keep a cold build short on two cores, and its objects shareable between clones
# through ccache.

# Line tables and function names only: backtraces, profiles and breakpoints keep working, while
# the variable locations that full debug information tracks through -O2 code cost about a third
# of every compile. A Debug build keeps its full information.
add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)

# The debug information names the checkout as ".", so an object compiled in one clone is the
# same in another and ccache (with CCACHE_BASEDIR at the checkout) can hand it over. gdb started
# in the checkout finds the sources.
add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)

# lld links the many test programs in a fraction of the time of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ORVANE_HAVE_LLD)
if(ORVANE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
else()
  message(STATUS "lld not found: linking with the default linker (scripts/install-deps installs lld)")
endif()

# Every unit is compiled as threaded code (-pthread defines _REENTRANT), the libraries' and the
# tests' alike, so the precompiled headers (cmake/precompiled.cmake) fit every unit.
add_compile_options(-pthread)
