// What the fuzz targets share: the module, loaded once per process, the node
// servers in a fixed order, and the one way a target reports a finding.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "session/session.h"
#include "core/module.h"
#include "frame/node_table.h"
#include "panel/panel_service.h"

namespace qelfuzz {

// The module built with the targets ($QEL_MODULE names another).
inline const qelhost::Module &module() {
    static const std::unique_ptr<qelhost::Module> loaded = [] {
        const char *env = std::getenv("QEL_MODULE");
        return qelhost::Module::open(env && *env ? env : QEL_MODULE_PATH);
    }();
    return *loaded;
}

// The node servers in the order the corpora were made with (a new node goes
// at the end); a target picks one with a byte of its input.
inline constexpr const char *Servers[] = {"Qel_LAMB", "Qel_OREN", "Qel_BLID", "Qel_BLIN", "Qel_PHNG",
                                          "Qel_CKTR", "Qel_BLIE", "Qel_HAIR", "Qel_SHDW"};
inline constexpr std::size_t ServerCount = sizeof Servers / sizeof Servers[0];
static_assert(ServerCount == qel::NodeCount, "every node of the module's table needs its place in Servers");

// A finding: says what broke (with the first bytes of what showed it) and
// ends the run the way libFuzzer records a crash.
[[noreturn]] inline void fault(const std::string &what, std::string_view shown = {}) {
    std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
    if (!shown.empty())
        std::fprintf(stderr, "--- %zu bytes, first 2000:\n%.*s\n---\n", shown.size(),
                     static_cast<int>(shown.size() < 2000 ? shown.size() : 2000), shown.data());
    std::abort();
}

inline std::string_view bytesOf(const std::uint8_t *data, std::size_t size) {
    return {reinterpret_cast<const char *>(data), size};
}

} // namespace qelfuzz
