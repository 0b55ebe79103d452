# The Python package qvx17 (python/qvx17): installed as plain files, and its
# tests (pytest, python/tests) registered with ctest where an interpreter of
# this machine can load the libraries of this build.
#
# Installed into <prefix>/lib/python3/dist-packages/qvx17, Debian's folder for
# packages of any Python 3 (not the multiarch library folder: the package is
# pure Python). A program then finds it with
#   PYTHONPATH=<prefix>/lib/python3/dist-packages QVX17_LIBRARY_DIR=<prefix>/lib
set(QV_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
  "Where the Python package qvx17 is installed, relative to the prefix")
# Where Tango's Starter finds the servers it starts (its StartDsPath), relative
# to the prefix: Debian's tango-starter keeps its own there, /usr/lib/tango.
set(QV_TANGO_SERVER_DIR lib/tango CACHE STRING
  "Where the Tango device server's executable QVX17Board is installed, relative to the prefix")
# Two components: python, the package that programs the board and runs
# program files here or on a remote device (qvx17.tango's client side:
# client, remote, numbers, wire, and its __init__ that names them), and
# tango, the device server itself (the modules below, which import PyTango
# or serve the board), its commands, its unit and its manual page. A desk PC
# that runs files on a lab's device needs the first only.
set(qv_tango_server_modules __main__.py device.py holding.py recorder.py)
set(qv_server_excludes)
foreach(module IN LISTS qv_tango_server_modules)
  list(APPEND qv_server_excludes REGEX "/qvx17/tango/${module}$" EXCLUDE)
endforeach()
# Its _version.py reads the version from the source tree's CMakeLists.txt;
# the installed copy has none beside it and gets one that states it instead
# (python/setup.py does the same for pip).
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/qvx17 DESTINATION ${QV_PYTHON_INSTALL_DIR}
  COMPONENT python
  PATTERN __pycache__ EXCLUDE
  PATTERN _version.py EXCLUDE
  ${qv_server_excludes})
list(TRANSFORM qv_tango_server_modules PREPEND ${CMAKE_CURRENT_LIST_DIR}/qvx17/tango/)
install(FILES ${qv_tango_server_modules} DESTINATION ${QV_PYTHON_INSTALL_DIR}/qvx17/tango
  COMPONENT tango)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/qvx17_version.py @ONLY CONTENT
[["""The package's version, the project's, written in when this copy was installed."""

__version__ = "@PROJECT_VERSION@"
]])
install(FILES ${PROJECT_BINARY_DIR}/qvx17_version.py
  DESTINATION ${QV_PYTHON_INSTALL_DIR}/qvx17 RENAME _version.py COMPONENT python)

# The example program files (the demonstration that kq5_test runs, as a
# program file and as a script; a shot whose instructions are a CSV table,
# with the script that writes the pair), where the manual pages name them;
# plain files, small enough for Debian to leave uncompressed.
install(FILES ${PROJECT_SOURCE_DIR}/examples/demo.toml ${PROJECT_SOURCE_DIR}/examples/demo.py
  ${PROJECT_SOURCE_DIR}/examples/shot.toml ${PROJECT_SOURCE_DIR}/examples/shot.csv
  ${PROJECT_SOURCE_DIR}/examples/make_shot.py
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-qvx17/examples COMPONENT python)

# On Linux, beside the udev rule: the systemd template unit of the package's
# Tango device server, under lib/systemd/system, naming the server's
# executable, the package and the libraries where this install puts them (the
# prefix as given at install time, so cmake --install --prefix P gets P).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND TARGET kq5_test)
  set(qv_unit ${PROJECT_BINARY_DIR}/linux/qvx17-tango@.service)
  install(CODE "
    set(QV_UNIT_SERVER \"\${CMAKE_INSTALL_PREFIX}/${QV_TANGO_SERVER_DIR}/QVX17Board\")
    set(QV_UNIT_PYTHONPATH \"\${CMAKE_INSTALL_PREFIX}/${QV_PYTHON_INSTALL_DIR}\")
    set(QV_UNIT_LIBRARY_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
    configure_file(${PROJECT_SOURCE_DIR}/linux/qvx17-tango@.service.in \"${qv_unit}\" @ONLY)"
    COMPONENT tango)
  install(FILES ${qv_unit} DESTINATION lib/systemd/system COMPONENT tango)

  # And the commands qvx17 and qvx17-tango in bin/, as pip makes them:
  # python3 -m qvx17 and python3 -m qvx17.tango under shorter names; and the
  # server once more as Tango's Starter starts servers, an executable named
  # after the server (QVX17Board INSTANCE serves QVX17Board/INSTANCE) in
  # lib/tango. Each is a script that the interpreter runs, so that the
  # server's command line is "python3 .../QVX17Board INSTANCE": Starter
  # knows a running Python server by the script it runs. Each puts the
  # package this install put beside it ahead of any other copy, so a prefix
  # off Python's path (/opt/qvx17) needs no PYTHONPATH for them.
  set(QV_PYTHON_SHEBANG /usr/bin/python3 CACHE STRING
    "The interpreter that the installed commands qvx17, qvx17-tango and QVX17Board name")
  foreach(command "qvx17|qvx17.cli|${CMAKE_INSTALL_BINDIR}|python"
                  "qvx17-tango|qvx17.tango|${CMAKE_INSTALL_BINDIR}|tango"
                  "QVX17Board|qvx17.tango|${QV_TANGO_SERVER_DIR}|tango")
    string(REPLACE "|" ";" command "${command}")
    list(GET command 0 qv_command_name)
    list(GET command 1 qv_command_module)
    list(GET command 2 qv_command_dir)
    list(GET command 3 qv_command_component)
    file(RELATIVE_PATH qv_command_to_python /${qv_command_dir} /${QV_PYTHON_INSTALL_DIR})
    string(REGEX REPLACE "^(.*)\\.cli$" "\\1" qv_command_long "python3 -m ${qv_command_module}")
    if(qv_command_name STREQUAL "QVX17Board")
      set(qv_command_said "the Tango device server (${qv_command_long}) as Tango's Starter \
starts it.")
    else()
      set(qv_command_said "${qv_command_long} under a shorter name.")
    endif()
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/python-commands/${qv_command_name} @ONLY CONTENT
[[#!@QV_PYTHON_SHEBANG@
"""@qv_command_name@: @qv_command_said@"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "@qv_command_to_python@"))
from @qv_command_module@ import main  # noqa: E402

sys.exit(main())
]])
    install(PROGRAMS ${PROJECT_BINARY_DIR}/python-commands/${qv_command_name}
      DESTINATION ${qv_command_dir} COMPONENT ${qv_command_component})
  endforeach()
endif()

if(NOT QV_BUILD_TESTS OR QV_FUZZ)
  return()
endif()
# The interpreter loads this build's shared libraries into itself: not a
# cross build (nor a 32-bit one on a 64-bit host, which CMake sees as one),
# and only on Linux, where the package is tested. An instrumented build runs
# only the thread tests, below.
if(CMAKE_CROSSCOMPILING OR WIN32 OR APPLE)
  message(VERBOSE "Python tests: not in this build (cross or not Linux)")
  return()
endif()

# An interpreter that can run the tests: 3.11 or later (tomllib) with pytest.
# The one find_package finds first, then Debian's own, unless one is given.
set(QV_PYTHON "" CACHE FILEPATH "The Python interpreter that runs the Python tests")
set(qv_python_candidates ${QV_PYTHON})
if(NOT QV_PYTHON)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(Python3_Interpreter_FOUND)
    list(APPEND qv_python_candidates ${Python3_EXECUTABLE})
  endif()
  list(APPEND qv_python_candidates /usr/bin/python3)
endif()
qv_find_python(qv_python IMPORTS tomllib pytest CANDIDATES ${qv_python_candidates})

if(NOT qv_python)
  # Not skipped in silence: the suite fails until pytest is there, and the
  # build says so (QvPrerequisites.cmake); a build of kq5_test alone needs
  # no pytest and hears nothing of it.
  qv_missing_prerequisite(python_tests_need_pytest
    NOTICE "Python tests: no Python 3.11 with pytest: the test python_tests_need_pytest fails \
until there is one (Debian: python3-pytest; scripts/install-deps test)"
    MESSAGE "the Python tests need Python 3.11 with pytest: install python3-pytest \
(scripts/install-deps test does), or configure with -DQV_PYTHON=<an interpreter that has pytest>")
  return()
endif()
if(NOT qv_python_POINTER_SIZE EQUAL CMAKE_SIZEOF_VOID_P)
  qv_build_notice("Python tests: ${qv_python} is a ${qv_python_POINTER_SIZE}-byte-pointer interpreter, \
this build's libraries are not: not run")
  return()
endif()
# Which interpreters run them: configure with --log-level=VERBOSE to hear.
message(VERBOSE "Python tests: ${qv_python}")

# One ctest test per test file, so that they run in parallel. Each board test
# runs in an interpreter of its own; the environment names this build's
# libraries and programs, and no QVSIM_* setting of the caller's gets through
# (nor PYTHONUNBUFFERED, which would hide how C's and Python's output mix).
set(qv_python_test_env
  QVX17_LIBRARY_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY}
  QVX17_PLATFORM=sim
  PYTHONPATH=${CMAKE_CURRENT_LIST_DIR}
  PYTHONDONTWRITEBYTECODE=1
  QVX17_TEST_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  QVX17_TEST_BUILD_DIR=${PROJECT_BINARY_DIR}
  QVX17_TEST_CMAKE=${CMAKE_COMMAND}
  QVX17_TEST_PROJECT_VERSION=${PROJECT_VERSION})
set(qv_python_test_unset)
foreach(name PYTHONUNBUFFERED QVX17_CARD QVSIM_DRIVER QVSIM_CARDS QVSIM_SPACE0 QVSIM_ACK QVSIM_FAIL
             QVSIM_TRACE)
  list(APPEND qv_python_test_unset ${name}=unset:)
endforeach()
file(GLOB qv_python_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/test_*.py)

# An instrumented build runs the thread tests alone, with the compiler's
# shared sanitizer runtime preloaded into the interpreter: the runtime must
# come first in a process. g++'s libraries would load theirs themselves, too
# late; clang's leave their references to the runtime for the process to
# meet, which clang's shared runtime does, UndefinedBehaviorSanitizer's part
# included. The interpreter leaves memory allocated at its exit, so leaks are
# not looked for; any other report ends the process.
if(QV_SANITIZE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(qv_sanitizer_runtime_name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  else()
    set(qv_sanitizer_runtime_name libasan.so)
  endif()
  # The compiler prints the name alone when it has no such file.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${qv_sanitizer_runtime_name}
    OUTPUT_VARIABLE qv_sanitizer_runtime OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT IS_ABSOLUTE "${qv_sanitizer_runtime}" OR NOT EXISTS "${qv_sanitizer_runtime}")
    qv_build_notice("Python tests: ${CMAKE_CXX_COMPILER} has no ${qv_sanitizer_runtime_name}: \
the thread tests are not run")
    return()
  endif()
  message(VERBOSE "Python tests: the thread tests, under ${qv_sanitizer_runtime}")
  set(qv_python_tests ${CMAKE_CURRENT_LIST_DIR}/tests/test_threads.py)
  list(APPEND qv_python_test_env
    LD_PRELOAD=${qv_sanitizer_runtime}
    ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)
endif()
# Without the simulator, only the files that load no library and run no
# program, and those of the diagnosis and the Tango device's platform, which
# run on fake sysfs trees: every other one runs the board on the simulator.
if(NOT QV_WITH_SIM)
  list(FILTER qv_python_tests INCLUDE REGEX
    "/test_(diagnosis|exports|install_deps|layout|model|plot|recorder|results|tango_platform)\\.py$")
endif()
# The Tango server's tests need PyTango (Debian's python3-tango, for
# Debian's interpreter): the tests' interpreter when it has it, else
# Debian's own. With neither they run with the tests' interpreter and fail,
# saying what to install.
qv_find_python(qv_tango_python IMPORTS tomllib pytest tango
  CANDIDATES ${qv_python} /usr/bin/python3 POINTER_SIZE ${CMAKE_SIZEOF_VOID_P})
if(NOT qv_tango_python)
  set(qv_tango_python ${qv_python})
endif()
if(NOT QV_SANITIZE AND QV_WITH_SIM)
  message(VERBOSE "Python tests: the Tango server's with ${qv_tango_python}")
endif()

foreach(test_file IN LISTS qv_python_tests)
  get_filename_component(name ${test_file} NAME_WE)
  set(interpreter ${qv_python})
  if(name MATCHES "^test_tango")
    set(interpreter ${qv_tango_python})
  endif()
  add_test(NAME python_${name}
    COMMAND ${interpreter} -m pytest -p no:cacheprovider -q ${test_file}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(python_${name} PROPERTIES
    LABELS python
    TIMEOUT 600
    ENVIRONMENT "${qv_python_test_env}"
    ENVIRONMENT_MODIFICATION "${qv_python_test_unset}")
endforeach()

# The package's type hints held by mypy --strict, and pyflakes over all the
# Python code, each run by the interpreter of the tests (Debian's mypy and
# python3-pyflakes). Not skipped in silence either: a missing one is a test
# that fails saying what to install.
set(qv_python_lint_commands
  "mypy|-m mypy --strict --config-file ${CMAKE_CURRENT_LIST_DIR}/pyproject.toml \
--cache-dir ${CMAKE_CURRENT_BINARY_DIR}/mypy_cache ${CMAKE_CURRENT_LIST_DIR}/qvx17"
  "pyflakes|-m pyflakes ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/bench \
${PROJECT_SOURCE_DIR}/examples ${PROJECT_SOURCE_DIR}/tests/fuzz/program_file_fuzz.py")
foreach(lint IN LISTS qv_python_lint_commands)
  string(REPLACE "|" ";" lint "${lint}")
  list(GET lint 0 tool)
  list(GET lint 1 arguments)
  separate_arguments(arguments UNIX_COMMAND "${arguments}")
  execute_process(COMMAND ${qv_python} -c "import ${tool}" RESULT_VARIABLE rc
    OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    add_test(NAME python_${tool} COMMAND ${qv_python} ${arguments}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  else()
    qv_missing_prerequisite(python_${tool}
      NOTICE "Python tests: ${qv_python} has no ${tool}: the test python_${tool} fails until it \
has (Debian: scripts/install-deps test)"
      MESSAGE "the Python checks need ${tool} for ${qv_python}: install it (scripts/install-deps \
test does)")
  endif()
  set_tests_properties(python_${tool} PROPERTIES LABELS "python;lint" TIMEOUT 600)
endforeach()
