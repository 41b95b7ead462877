# Runs tests/lv2/ardour.lua in ardour7-lua with the build tree's bundle on
# LV2_PATH, in a fresh folder.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(READ "${SCRIPT}" lua)
file(WRITE "${WORK}/run.lua" "SESSION_DIR = \"${WORK}/session\"\n${lua}")
get_filename_component(path "${BUNDLE}" DIRECTORY)
set(ENV{LV2_PATH} "${path}:/usr/lib/lv2")
execute_process(COMMAND "${ARDOUR_LUA}" "${WORK}/run.lua" RESULT_VARIABLE failed OUTPUT_VARIABLE out
                ERROR_VARIABLE out TIMEOUT 120)
if(failed OR NOT out MATCHES "plugin: edor")
  message(FATAL_ERROR "ardour7-lua: ${failed}\n${out}")
endif()
if(NOT EXISTS "${WORK}/session/edor.ardour")
  message(FATAL_ERROR "no session saved:\n${out}")
endif()
