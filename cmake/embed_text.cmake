# Writes a C++ file defining `std::string_view NAME()` that returns the text
# of the file IN, so a score in examples/ is also built into the command.
file(READ "${IN}" text)
string(FIND "${text}" ")edor_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's end mark")
endif()
file(WRITE "${OUT}.tmp"
  "// Made from ${IN} at build time; edit that file instead.\n"
  "#include <string_view>\n"
  "namespace cli {\n"
  "std::string_view ${NAME}() {\n"
  "    return R\"edor_text(${text})edor_text\";\n"
  "}\n"
  "}  // namespace cli\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
