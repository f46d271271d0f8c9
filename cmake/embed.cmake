# SPDX-License-Identifier: MIT
# Writes a C++ source that holds the text of INPUT as the function NAME() of
# the namespace NAMESPACE (default mvsim).
if(NOT DEFINED NAMESPACE)
  set(NAMESPACE mvsim)
endif()
file(READ ${INPUT} text)
set(delim "mvjson")
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <string>\n"
  "namespace ${NAMESPACE} {\n"
  "const std::string &${NAME}()\n{\n"
  "    static const std::string text = R\"${delim}(${text})${delim}\";\n"
  "    return text;\n}\n}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
