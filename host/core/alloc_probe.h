// The allocation probe: the process's malloc family and operator new/delete
// are replaced so that allocations made directly from the code of one watched
// module are counted, and the N-th of them can be made to fail. It is linked
// into executables only (qelhost and the tests); built with QEL_ALLOC_PROBE
// 0 it does nothing and reports itself unavailable. Everything is atomic;
// the hooks take no locks and allocate nothing.
#pragma once

#include <cstdint>

namespace qelhost {

class AllocProbe {
public:
    // Whether allocations are really watched in this build.
    static bool available();
    // Watches allocations whose caller lies in [begin, end), e.g. a loaded
    // module's codeBegin() and codeEnd(); resets the count and disarms.
    static void watch(std::uintptr_t begin, std::uintptr_t end);
    // Stops watching.
    static void unwatch();
    // Allocations counted since watch or reset (failed ones included).
    static std::uint64_t count();
    // Blocks the watched code took from malloc, calloc or realloc and has not
    // released with free since watch or reset (a leak check for that code).
    static std::int64_t liveBlocks();
    // Sets the count to 0 and disarms.
    static void reset();
    // Makes the n-th counted allocation after the last reset fail (malloc
    // answers null, operator new throws std::bad_alloc); 0 disarms.
    static void failAt(std::uint64_t n);
    // Allocations made to fail since the last reset.
    static std::uint64_t failures();
};

} // namespace qelhost
