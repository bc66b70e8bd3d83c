// qelhost bench: times one node on the host's per-sample path.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "session/eval_case.h"

namespace CLI {
class App;
}

namespace qelhost {

inline constexpr int MaxBenchLights = 256;

struct BenchOptions {
    std::string module;
    std::string node;
    std::vector<CaseEdit> edits;
    std::vector<CaseConnection> connections;
    int lights = 8;
    long samples = 200000;
    std::string isa = "auto"; // plain, sse41, avx2 or auto (the module's own choice)
    bool json = false;
};

// The build --isa names and the capability bits that leave the module
// exactly that build.
struct IsaChoice {
    std::string name;                  // plain, sse41 or avx2
    std::optional<std::uint32_t> mask; // none: the module chooses by itself
};
// For the processor's bits `caps`; nothing (with the reason) for a build
// the processor lacks or an unknown name.
std::optional<IsaChoice> chooseIsa(const std::string &isa, std::uint32_t caps, std::string &error);

// Prints "NODE: N lights, M samples, X ns/sample, Y ns/light (ISA)", or one
// JSON object with the same figures. 2 for bad options, a build the
// processor lacks, or a node that cannot be brought up.
int runBench(const BenchOptions &options, std::ostream &out, std::ostream &err);
// Adds the bench subcommand; its callback sets `status`.
void addBenchCommand(CLI::App &app, int &status);

} // namespace qelhost
