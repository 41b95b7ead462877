# Runs the fingerprint program (under the emulator of a cross build) and
# compares its lines with expected.txt: any other line is a changed output bit.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} OUTPUT_VARIABLE got RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${status}")
endif()
file(READ ${EXPECTED} want)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "output differs from ${EXPECTED}\nwant:\n${want}got:\n${got}")
endif()
message(STATUS "fingerprint as expected:\n${got}")
