# Warnings for our own targets; third-party sources compiled here get their own flags.
function(orvane_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
      -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wformat=2
      -Wimplicit-fallthrough>)
endfunction()
