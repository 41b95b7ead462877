# Installs the build into a fresh prefix and checks that a composer gets the
# command, its man page, the docs and the examples (and the Pd external when
# it was built).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" RESULT_VARIABLE failed
                OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(expected bin/edor share/man/man1/edor.1 share/doc/edor/README.md share/doc/edor/score.md
    share/doc/edor/reference.md share/doc/edor/examples/demo.score share/doc/edor/examples/vowel.score)
if(PD_EXTERNAL)
  list(APPEND expected lib/pd/extra/dir.edor~/dir.edor~.pd_linux lib/pd/extra/dir.edor~/dir.edor~-help.pd)
endif()
foreach(f ${expected})
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/edor" --version RESULT_VARIABLE failed OUTPUT_VARIABLE version)
if(failed OR NOT version MATCHES "^edor [0-9.]+\ndir.edor~ version ")
  message(FATAL_ERROR "the installed edor does not run: ${version}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed: ${expected}")
