# edor.lv2's data against LV2's schemas, and the plugin as lilv finds it
# through LV2_PATH: its ports, its latency and its five presets.
file(GLOB_RECURSE schemas /usr/lib/lv2/*.ttl)
file(GLOB bundle "${BUNDLE}/*.ttl")
execute_process(COMMAND "${SORD_VALIDATE}" ${schemas} ${bundle} RESULT_VARIABLE failed OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(failed OR NOT out MATCHES "Found 0 errors")
  message(FATAL_ERROR "sord_validate: ${out}")
endif()
get_filename_component(path "${BUNDLE}" DIRECTORY)
set(ENV{LV2_PATH} "${path}")
execute_process(COMMAND "${LV2INFO}" urn:edor:instrument RESULT_VARIABLE failed OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(failed OR NOT err STREQUAL "")
  message(FATAL_ERROR "lv2info: ${out}${err}")
endif()
foreach(want "Has latency:       yes, reported by port 8" "Symbol:      control" "Symbol:      out_left"
             "Symbol:      out_right" "Symbol:      lowpass" "Tenor" "Soprano" "Choir" "Grain cloud" "Texture")
  string(FIND "${out}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "lv2info does not show \"${want}\":\n${out}")
  endif()
endforeach()
