# Writes the explorer's page files into a C++ source as byte arrays, so that
# the server sends them from the program itself. Run by the build:
#   cmake -DOUTPUT=explore_page.cpp -DPAGE_DIR=host/explore/page -P embed_page.cmake
# Each entry: the file, the path it is served under, its content type. The
# nodes' document goes in too: the page takes each control's line from it.
set(files
  "index.html|/|text/html"
  "explore.js|/explore.js|text/javascript"
  "explore.css|/explore.css|text/css"
  "../../../docs/nodes.md|/nodes.md|text/markdown")
set(arrays "")
set(table "")
set(index 0)
foreach(entry ${files})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 path)
  list(GET parts 2 type)
  string(APPEND type "; charset=utf-8")
  file(READ "${PAGE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char file${index}[] = {${bytes}0x00};\n")
  string(APPEND table "        {\"${path}\", \"${type}\", {reinterpret_cast<const char *>(file${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by host/explore/embed_page.cmake from host/explore/page/; do not edit.
#include \"explore/page.h\"

namespace qelhost::explore {
namespace {
${arrays}} // namespace

const std::vector<PageFile> &pageFiles() {
    static const std::vector<PageFile> files = {
${table}    };
    return files;
}

} // namespace qelhost::explore
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
