# Only the file side (quivara_files) may use the image library: the rest of the tool must
# work with it not loaded. Fails if an archive of the rest refers to any of its symbols.
#   cmake -DNM=nm -DARCHIVES="a.a;b.a" -P CheckFileSide.cmake
foreach(archive IN LISTS ARCHIVES)
  execute_process(COMMAND ${NM} -C ${archive} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${archive}")
  endif()
  string(REGEX MATCHALL "[^\n]*OpenImageIO[^\n]*" uses "${symbols}")
  if(uses)
    list(GET uses 0 first)
    message(FATAL_ERROR "${archive} uses the image library outside the file side: ${first}")
  endif()
endforeach()
