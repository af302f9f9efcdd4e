# Fails when a file of the warp engine includes a header that is neither the standard
# library's (<...>), nor the engine's own, nor one of the host's records: the build's
# include path already refuses the module's headers, and this also catches a relative
# path such as "../Params.h".
file(GLOB sources ${ENGINE}/*.h ${ENGINE}/*.cpp)
set(bad "")
foreach(source ${sources})
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" name "${line}")
    if(name MATCHES "/" OR NOT (EXISTS ${ENGINE}/${name} OR EXISTS ${HOST}/${name}))
      get_filename_component(file ${source} NAME)
      list(APPEND bad "${file}: ${name}")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " shown)
  message(FATAL_ERROR "the engine includes what is not its own or the host's:\n  ${shown}")
endif()
