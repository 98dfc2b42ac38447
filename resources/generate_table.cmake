# cmake -DLIST=resources.list -DOUT=table.cpp -P generate_table.cmake
# Writes a C++ source holding every listed file's bytes and registering them as resources.
get_filename_component(dir ${LIST} DIRECTORY)
file(STRINGS ${LIST} lines)

set(arrays "")
set(entries "")
set(index 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(#.*)?$")
    continue()
  endif()
  if(NOT line MATCHES "^[ \t]*([A-Za-z0-9_]+)[ \t]+([0-9]+)[ \t]+([^ \t]+)[ \t]*$")
    message(FATAL_ERROR "${LIST}: bad line '${line}'")
  endif()
  set(type ${CMAKE_MATCH_1})
  set(id ${CMAKE_MATCH_2})
  set(relative ${CMAKE_MATCH_3})
  set(file ${dir}/${relative})
  if(id GREATER 65535)
    message(FATAL_ERROR "${LIST}: id ${id} does not fit a resource id")
  endif()
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  if(size EQUAL 0)
    set(bytes "0")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REPEAT "0x[0-9a-f][0-9a-f]," 16 row)
    string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
  endif()
  string(APPEND arrays "// ${relative}\nconst BYTE kData${index}[] = {\n    ${bytes}};\n")
  if(type MATCHES "^[0-9]+$")
    string(APPEND entries "    {nullptr, ${type}, ${id}, kData${index}, ${size}},\n")
  else()
    string(APPEND entries "    {\"${type}\", 0, ${id}, kData${index}, ${size}},\n")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(entries "    {nullptr, 0, 0, nullptr, 0},\n")
endif()

file(WRITE ${OUT}.tmp "// Generated from resources.list; do not edit.
#include \"platform/resources.h\"

namespace {

${arrays}
const RESOURCE_TABLE_ENTRY kTable[] = {
${entries}};

[[maybe_unused]] const bool kRegistered = (RegisterResourceTable(kTable, ${index}), true);

}  // namespace
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
