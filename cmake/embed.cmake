# SPDX-License-Identifier: MIT
# Writes a C++ source that holds the text of INPUT as the function NAME() of
# the namespace NAMESPACE (default mvsim).  With HASH_NAME, also the function
# HASH_NAME() that gives the SHA-256 of that text in base64, as a page's
# Content-Security-Policy names an inline script or style it allows.
if(NOT DEFINED NAMESPACE)
  set(NAMESPACE mvsim)
endif()
file(READ ${INPUT} text)
set(delim "mvjson")
string(FIND "${text}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds \")${delim}\"\", which would end its embedded text")
endif()

# The base64 of the bytes a text of hexadecimal digits spells.
function(hex_to_base64 hex out)
  set(digits "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" len)
  set(result "")
  set(at 0)
  while(at LESS len)
    math(EXPR left "${len} - ${at}")
    if(left GREATER 6)
      set(left 6)
    endif()
    string(SUBSTRING "${hex}" ${at} ${left} chunk)
    # A short last group is filled with zero bytes, and "=" stands for each.
    math(EXPR bytes "${left} / 2")
    if(bytes EQUAL 1)
      set(chunk "${chunk}0000")
    elseif(bytes EQUAL 2)
      set(chunk "${chunk}00")
    endif()
    math(EXPR value "0x${chunk}")
    foreach(shift 18 12 6 0)
      math(EXPR i "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${digits}" ${i} 1 c)
      string(APPEND result "${c}")
    endforeach()
    if(bytes EQUAL 1)
      string(REGEX REPLACE "..$" "==" result "${result}")
    elseif(bytes EQUAL 2)
      string(REGEX REPLACE ".$" "=" result "${result}")
    endif()
    math(EXPR at "${at} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(hash_function "")
if(DEFINED HASH_NAME)
  string(SHA256 digest "${text}")
  hex_to_base64(${digest} digest64)
  set(hash_function "const std::string &${HASH_NAME}()\n{\n    static const std::string text = \"${digest64}\";\n    return text;\n}\n")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <string>\n"
  "namespace ${NAMESPACE} {\n"
  "const std::string &${NAME}()\n{\n"
  "    static const std::string text = R\"${delim}(${text})${delim}\";\n"
  "    return text;\n}\n"
  "${hash_function}"
  "}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
