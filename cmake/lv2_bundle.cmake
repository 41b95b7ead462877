# The presets of edor.lv2: each a program, the score of examples/ or of
# src/lv2/presets with the lines of the plugin's controls after it. Writes
# each program to OUT/presets/NAME.score (the tests render them) and
# OUT/presets.ttl, one preset with its program as its state.
# PRESETS: NAME=LABEL=SCORE pairs; CONTROLS: the folder of NAME.controls.
set(ttl "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n")
string(APPEND ttl "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n@prefix state: <http://lv2plug.in/ns/ext/state#> .\n")
file(MAKE_DIRECTORY "${OUT}/presets")
string(REPLACE "," ";" presets "${PRESETS}")
foreach(preset ${presets})
  string(REPLACE "=" ";" parts "${preset}")
  list(GET parts 0 name)
  list(GET parts 1 label)
  list(GET parts 2 score)
  file(READ "${score}" text)
  file(READ "${CONTROLS}/${name}.controls" controls)
  set(text "${text}${controls}")
  file(WRITE "${OUT}/presets/${name}.score.tmp" "${text}")
  file(COPY_FILE "${OUT}/presets/${name}.score.tmp" "${OUT}/presets/${name}.score" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}/presets/${name}.score.tmp")
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(APPEND ttl "\n<urn:edor:instrument#preset-${name}>\n  a pset:Preset ;\n")
  string(APPEND ttl "  lv2:appliesTo <urn:edor:instrument> ;\n  rdfs:label \"${label}\" ;\n")
  string(APPEND ttl "  state:state [\n    <urn:edor:instrument#program> \"\"\"${text}\"\"\"\n  ] .\n")
endforeach()
file(WRITE "${OUT}/presets.ttl.tmp" "${ttl}")
file(COPY_FILE "${OUT}/presets.ttl.tmp" "${OUT}/presets.ttl" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}/presets.ttl.tmp")
