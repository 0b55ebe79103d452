# One wine server for the whole of a Windows build's test run.
#
# Debian's wine starts its server with -p0: the server exits as soon as no
# wine program is alive and starts again with the next one. Under a parallel
# test run that happens over and over, and a program started while the
# server is going down now and then fails to start at all. A cold start also
# leaves the server and the prefix's device services holding the standard
# output and error of the program that started them, so ctest waits on that
# test until they exit. So the run starts one server itself, with its output
# going nowhere, brings the prefix up with a first program, and stops the
# server at the end (the test wine_server_stop, the cleanup of the fixture
# wine_server that every test of the build requires).
#
# ACTION=start is included by ctest before it lists the test programs (the
# build adds this file, through a small generated one, to the tests folder's
# TEST_INCLUDE_FILES); ACTION=stop runs as a test, with cmake -P. Both need
# WINE (the emulator, a list: the program that runs wine and its
# arguments) and WINESERVER; the prefix is wine's own choice, WINEPREFIX or
# ~/.wine. The server keeps going on its own for at most `keep` (300) seconds after
# the last program, which only counts when a run ends without its cleanup
# (ctest -N, or a run broken off).
set(keep 300)
if(ACTION STREQUAL "start")
  if(DEFINED ENV{WINEPREFIX} AND NOT "$ENV{WINEPREFIX}" STREQUAL "")
    set(prefix "$ENV{WINEPREFIX}")
  else()
    set(prefix "$ENV{HOME}/.wine")
  endif()
  # The server needs the prefix's folder; the first program fills it in.
  file(MAKE_DIRECTORY "${prefix}")
  # Files, not pipes: the server lives on after the call returns. A server
  # already running for the prefix (exit status 2) is used as it is.
  execute_process(COMMAND "${WINESERVER}" -p${keep}
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  execute_process(COMMAND ${WINE} cmd /c exit
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
elseif(ACTION STREQUAL "stop")
  # Exit status 1 when no server runs for the prefix: nothing to stop.
  execute_process(COMMAND "${WINESERVER}" -k
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
else()
  message(FATAL_ERROR "wine_server.cmake: ACTION=start or ACTION=stop")
endif()
