# Creates the Wine prefix the Windows tests share, before any of them starts.
# Two Wine programs started at once on a prefix that does not exist yet both try to
# create it and to start its server, and one of them fails; so this runs first, alone,
# and waits until the server has shut down.
if(NOT DEFINED ENV{WINEPREFIX})
  message(FATAL_ERROR "WINEPREFIX is not set; run the tests with `ctest --preset windows`")
endif()
get_filename_component(wine_dir ${WINE} DIRECTORY)
find_program(wineserver NAMES wineserver64 wineserver PATHS ${wine_dir} NO_DEFAULT_PATH)
if(NOT wineserver)
  find_program(wineserver NAMES wineserver64 wineserver REQUIRED)
endif()
execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "`${WINE} wineboot --init` failed (${rc}) for the prefix $ENV{WINEPREFIX}")
endif()
execute_process(COMMAND ${wineserver} --wait RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "`${wineserver} --wait` failed (${rc})")
endif()
