# orvane_symbol_lookup_order(<target>): the launcher program starts in less time.
#
# At start the dynamic loader looks up every symbol that the ~170 libraries behind WebKitGTK
# bind, each by walking the program's libraries in load order until one defines it. One of
# them, a speech synthesis voice that WebKit pulls in (libflite_cmu_time_awb), binds some
# 31,000 symbols of its own, over two in five of all, and sits some seventy libraries deep:
# those walks take a good part of the time before main(). Named first, it is found at once.
# None of its symbols is defined anywhere else, so no binding changes, and its package is a
# dependency of WebKitGTK's already. Where it is not there, nothing is added.
find_file(ORVANE_SPEECH_VOICE_LIBRARY libflite_cmu_time_awb.so.1
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib
  NO_DEFAULT_PATH)
mark_as_advanced(ORVANE_SPEECH_VOICE_LIBRARY)

function(orvane_symbol_lookup_order target)
  if(ORVANE_SPEECH_VOICE_LIBRARY)
    # Link options come before the objects and libraries, so the library is the first needed.
    target_link_options(${target} PRIVATE
      "LINKER:--push-state,--no-as-needed" "${ORVANE_SPEECH_VOICE_LIBRARY}" "LINKER:--pop-state")
  endif()
endfunction()
