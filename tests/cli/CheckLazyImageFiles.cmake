# Commands that touch no image file, or only files of the formats with back-ends of their
# own, must not map the image library: each runs under the
# dynamic loader's trace, which names every library loaded, dlopen's included. A command
# that writes a file must map it, or the check would prove nothing.
#   cmake -DTOOL=path/to/quivara -DDIR=scratch -P CheckLazyImageFiles.cmake
# A fresh folder each run: a file left by the last would change what a render does.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(commands
  "--version"
  "--help"
  "about"
  "info"
  "info|--json"
  "trace|--size|8x8|--quality|low"
  "render|--help"
  "render|--checksum|--size|64x48"
  "render|--checksum|--size|32x16|--frames|0-2")
foreach(command IN LISTS commands)
  string(REPLACE "|" " " shown "${command}")
  string(REPLACE "|" ";" command "${command}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=libs ${TOOL} ${command}
    WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE trace)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "quivara ${shown} failed (${rc})")
  endif()
  if(trace MATCHES "libOpenImageIO")
    message(FATAL_ERROR "quivara ${shown} loads the image library, though it touches no image file")
  endif()
endforeach()

# The everyday formats have back-ends of their own: reading, writing and resuming them
# never map the image library. Each is made from the test card, then rendered into each.
set(everyday png jpg tif exr)
foreach(ext IN LISTS everyday)
  foreach(command "render|--quiet|--size|40x30|card.${ext}" "render|--quiet|card.${ext}|--checksum")
    list(APPEND renders "${command}")
  endforeach()
  foreach(out IN LISTS everyday)
    list(APPEND renders "render|--quiet|--quality|low|card.${ext}|warped-${ext}.${out}")
  endforeach()
endforeach()
list(APPEND renders "render|--quiet|card.png|f.####.png|--frames|0-1" "render|--quiet|card.png|f.####.png|--frames|0-1|--resume")
foreach(command IN LISTS renders)
  string(REPLACE "|" " " shown "${command}")
  string(REPLACE "|" ";" command "${command}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=libs ${TOOL} ${command}
    WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE trace)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "quivara ${shown} failed (${rc})")
  endif()
  if(trace MATCHES "libOpenImageIO")
    message(FATAL_ERROR "quivara ${shown} loads the image library, though its files have back-ends of their own")
  endif()
endforeach()

# A format only the image library writes.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=libs ${TOOL} render --quiet --size 16x16 lazy.bmp
  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE trace)
if(NOT rc EQUAL 0 OR NOT trace MATCHES "libOpenImageIO")
  message(FATAL_ERROR "quivara render lazy.bmp did not load the image library (${rc}): the check sees nothing")
endif()
