// The explorer's page: its files as built into the program from
// host/explore/page/ (see embed_page.cmake), the only files the server sends.
#pragma once

#include <string_view>
#include <vector>

namespace qelhost::explore {

struct PageFile {
    const char *path; // as requested: "/", "/explore.js"
    const char *type; // the content type
    std::string_view bytes;
};

const std::vector<PageFile> &pageFiles();

} // namespace qelhost::explore
