# orvane_symbol_lookup_order(<target>): the launcher program starts in less time.
#
# At start the dynamic loader looks up every symbol that the ~170 libraries behind WebKitGTK
# bind, each by walking the program's libraries in load order until one defines it. A few of
# them take most of those lookups, and sit deep in that order: a speech synthesis voice that
# WebKit pulls in (libflite_cmu_time_awb) binds some 31,000 symbols of its own, over two in five
# of all, some seventy libraries deep; JavaScriptCore, libepoxy, GLib, SQLite, libyuv, ALSA,
# libunistring and D-Bus take most of the rest, libyuv and D-Bus more than a hundred and thirty
# deep. Named first, in that order, each is found at once: the walks take about a third of the
# steps they took, and the program reaches main() some 40 ms sooner. None of these libraries
# defines a symbol that another loaded library defines too, so no binding changes (a test holds
# both). Their packages are WebKitGTK's dependencies already; one that is not there is left out.
set(ORVANE_LOOKUP_FIRST
  libflite_cmu_time_awb.so.1 libjavascriptcoregtk-4.1.so.0 libepoxy.so.0 libglib-2.0.so.0
  libsqlite3.so.0 libyuv.so.0 libasound.so.2 libunistring.so.2 libdbus-1.so.3)

set(ORVANE_LOOKUP_FIRST_FILES "")
foreach(soname IN LISTS ORVANE_LOOKUP_FIRST)
  string(MAKE_C_IDENTIFIER "ORVANE_LOOKUP_${soname}" var)
  find_file(${var} ${soname} PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib NO_DEFAULT_PATH)
  mark_as_advanced(${var})
  if(${var})
    list(APPEND ORVANE_LOOKUP_FIRST_FILES "${${var}}")
  endif()
endforeach()

function(orvane_symbol_lookup_order target)
  if(ORVANE_LOOKUP_FIRST_FILES)
    # Link options come before the objects and libraries: these are the first needed, in order.
    target_link_options(${target} PRIVATE
      "LINKER:--push-state,--no-as-needed" ${ORVANE_LOOKUP_FIRST_FILES} "LINKER:--pop-state")
  endif()
endfunction()
