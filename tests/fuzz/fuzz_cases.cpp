// Case-file lines: parsing never crashes, a bad line is refused with a
// message, and a case that parses is evaluated or refused cleanly.
#include <cstdint>
#include <exception>

#include "session/eval_case.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string line(qelfuzz::bytesOf(data, size));
    std::string error;
    const auto c = qelhost::parseCaseLine(line, error);
    if (!c) {
        if (error.empty()) qelfuzz::fault("a refused case line has no message", line);
        return 0;
    }
    if (!error.empty()) qelfuzz::fault("an accepted case line left a message: " + error, line);
    // Many lights only make a run slow, not different.
    if (c->lights.size() > 16 || c->edits.size() > 32) return 0;
    try {
        qelhost::evaluateCase(qelfuzz::module(), *c);
    } catch (const std::exception &) {
    }
    return 0;
}
