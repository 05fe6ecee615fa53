# The pytest suite of the package, on the virtual board, run by ctest.
# Natively with Debian's interpreter (it has pytest and aiosmtpd); in a cross
# build with the target's interpreter from KORVANE_PYTHON_ROOT under the
# emulator, importing the host's pytest (pure Python) and starting the mail
# server with the host's interpreter. pytest's exit status 5 (no test
# collected) fails the test like any other non-zero status.
set(pytest_options -m pytest -q -p no:cacheprovider --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-tmp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests)
# test_limits.py runs the virtual board's korvane command (under the
# emulator in a cross build).
set(command $<TARGET_FILE:korvane_tool_virtual>)
if(CMAKE_CROSSCOMPILING)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  set(command "${emulator} ${command}")
endif()
set(pytest_environment
  PYTHONDONTWRITEBYTECODE=1
  KORVANE_VIRTUAL_SHOW=0
  KORVANE_HOST_PYTHON=${KORVANE_PYTHON}
  "KORVANE_TOOL_VIRTUAL=${command}")
if(CMAKE_CROSSCOMPILING)
  # The board's interpreter with its own libraries (libexpat, zlib, ...) from
  # the unpacked packages; the C and C++ runtimes from the emulator's -L.
  file(GLOB interpreter ${KORVANE_PYTHON_ROOT}/usr/bin/python3.[0-9]*)
  list(FILTER interpreter INCLUDE REGEX "/python3\\.[0-9]+$")
  if(NOT interpreter)
    message(STATUS "Python tests: left out (no interpreter under ${KORVANE_PYTHON_ROOT}/usr/bin)")
    return()
  endif()
  set(libraries ${KORVANE_PYTHON_ROOT}/usr/lib/${triplet}:${KORVANE_PYTHON_ROOT}/lib/${triplet})
  # This LD_LIBRARY_PATH replaces the emulator's: the library's own
  # dependencies (libssl3, libmosquitto1) must be on it as well.
  if(KORVANE_ARMEL_SSL_ROOT)
    string(APPEND libraries ":${KORVANE_ARMEL_SSL_ROOT}/usr/lib/${triplet}")
  endif()
  set(python ${CMAKE_CROSSCOMPILING_EMULATOR} -E LD_LIBRARY_PATH=${libraries} ${interpreter})
  list(JOIN python " " python_command)
  list(APPEND pytest_environment
    "PYTHONPATH=${CMAKE_CURRENT_BINARY_DIR}:/usr/lib/python3/dist-packages"
    "KORVANE_TEST_PYTHON=${python_command}")
  add_test(NAME Python.pytest COMMAND ${python} ${pytest_options})
else()
  list(APPEND pytest_environment PYTHONPATH=${CMAKE_CURRENT_BINARY_DIR})
  if(KORVANE_SANITIZE)
    # The interpreter is not instrumented: the runtimes come first by
    # preloading. Leaks are not checked: the interpreter keeps much of what
    # it allocates until exit, on purpose.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
      OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND pytest_environment "LD_PRELOAD=${asan}:${ubsan}"
      ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  endif()
  add_test(NAME Python.pytest COMMAND ${KORVANE_PYTHON} ${pytest_options})
  # The wheel for other interpreters, from this tree's static-linked modules
  # (which sanitizer builds do not make).
  if(TARGET _korvane_wheel)
    add_test(NAME Python.wheel COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/wheel_test.sh
      ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/wheel-test)
    set_tests_properties(Python.wheel PROPERTIES TIMEOUT 300)
  endif()
endif()
set_tests_properties(Python.pytest PROPERTIES ENVIRONMENT "${pytest_environment}" TIMEOUT 600)

# mypy --strict over the stubs and the README's scripts, with the host's
# Debian interpreter (the stubs are the same for both boards); a skip when
# mypy is not installed.
add_test(NAME Python.mypy COMMAND ${KORVANE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/typecheck.py
  ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/mypy-work)
set_tests_properties(Python.mypy PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
