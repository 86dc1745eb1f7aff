# Installs the project into a fresh prefix and builds the example C host
# against the installed package twice, once with pkg-config and once with
# CMake's find_package, then runs each on a compiled fingerprint and a
# request that matches it.
#
# With -DPYTHON=<interpreter> -DPYTHON_DIR=<package folder under the prefix>
# it then imports the installed Python package (and only it: the package
# must come from the prefix) and matches the same request with it.
#
# Run as a script with -DBUILD=<build folder> -DSOURCE=<source folder>
# -DWORK=<scratch folder> -DCC=<C compiler> [-DPYTHON=... -DPYTHON_DIR=...].

cmake_minimum_required(VERSION 3.22)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(prefix "${WORK}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")

# A fingerprint compiled with the installed compiler, and a matching request:
# the situation comes right after the request line's last byte, index 22.
run("${prefix}/bin/tirvo_compile" -f "${SOURCE}/examples/http_admin.fp" -s "${WORK}/admin.tfp")
file(WRITE "${WORK}/request.txt" "GET /admin/x HTTP/1.1\r\nHost: a\r\n\r\n")
set(expected "situation 1001 at 23\n")

# pkg-config, as a plain C build would use it.
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
run(pkg-config --cflags --libs tirvo)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CC} -std=c11 -Wall -Werror -o "${WORK}/host_pc" "${SOURCE}/examples/host/scan_host.c" ${flags})
run("${WORK}/host_pc" "${WORK}/admin.tfp" "${WORK}/request.txt")
if(NOT run_output STREQUAL expected)
  message(FATAL_ERROR "pkg-config host printed:\n${run_output}")
endif()

# CMake: a project that enables only C.
run(${CMAKE_COMMAND} -S "${SOURCE}/examples/host" -B "${WORK}/host_build"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${CC}")
run(${CMAKE_COMMAND} --build "${WORK}/host_build")
run("${WORK}/host_build/scan_host" "${WORK}/admin.tfp" "${WORK}/request.txt")
if(NOT run_output STREQUAL expected)
  message(FATAL_ERROR "CMake host printed:\n${run_output}")
endif()

if(PYTHON)
  set(ENV{PYTHONPATH} "${prefix}/${PYTHON_DIR}")
  run(${PYTHON} -c [=[
import sys, tirvo
assert tirvo.__file__.startswith(sys.argv[1]), tirvo.__file__
agent = tirvo.Agent([sys.argv[2]])
m = agent.matcher()
print(m.feed(open(sys.argv[3], "rb").read()), tirvo.compile("(?I{1})a")[:2].hex())
]=] "${prefix}/${PYTHON_DIR}" "${WORK}/admin.tfp" "${WORK}/request.txt")
  if(NOT run_output STREQUAL "[(23, 1001)] 1f8b\n")
    message(FATAL_ERROR "installed Python package printed:\n${run_output}")
  endif()
  foreach(f __init__.py __init__.pyi py.typed)
    if(NOT EXISTS "${prefix}/${PYTHON_DIR}/tirvo/${f}")
      message(FATAL_ERROR "not installed: ${PYTHON_DIR}/tirvo/${f}")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE "${WORK}")
message("installed package: the example host builds with pkg-config and with CMake and runs")
