# Writes a script file into C++ as a constant of the shell:
# cmake -DIN=FILE.js -DOUT=FILE.cpp -DNAME=kName -P embed_script.cmake
file(READ ${IN} text)
string(FIND "${text}" ")VELMOR_SCRIPT\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the end mark of the raw string it is embedded in")
endif()
file(WRITE ${OUT}.part "// Generated from ${IN} at build time.\nnamespace velmor_shell {\nextern const char* const ${NAME};\nconst char* const ${NAME} = R\"VELMOR_SCRIPT(${text})VELMOR_SCRIPT\";\n}  // namespace velmor_shell\n")
file(RENAME ${OUT}.part ${OUT})
