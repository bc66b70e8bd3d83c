// The module's allocator. The C allocator already hands out blocks aligned
// for max_align_t, which is 16 bytes on every target the module is built for,
// so records of double pairs come out aligned without a second allocator.
#include "frame/memory.h"

#include <cstddef>
#include <cstdlib>

namespace qel {

static_assert(alignof(std::max_align_t) >= 16, "the allocator must give 16-byte aligned blocks");

namespace {
AllocationHook Hook = nullptr;

bool refused(std::size_t size) { return Hook != nullptr && Hook(size); }
} // namespace

void *allocZeroed(std::size_t size) {
    if (refused(size)) return nullptr;
    // A zero-byte request still answers a distinct block that can be released.
    return std::calloc(size != 0 ? size : 1, 1);
}

void *resizeBlock(void *block, std::size_t oldSize, std::size_t newSize) {
    (void)oldSize;
    if (refused(newSize)) return nullptr;
    return std::realloc(block, newSize != 0 ? newSize : 1);
}

void release(void *block) { std::free(block); }

void setAllocationHook(AllocationHook hook) { Hook = hook; }

} // namespace qel
