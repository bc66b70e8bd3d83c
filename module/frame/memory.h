// The module's only way to get memory. Records are zero-filled and aligned to
// 16 bytes so their double pairs can be read as aligned pairs.
#pragma once

#include <cstddef>

namespace qel {

// Zero-filled block of at least `size` bytes on a 16-byte boundary, or null.
void *allocZeroed(std::size_t size);
// Grows or shrinks a block from allocZeroed or resizeBlock (null allocates);
// new bytes are not zeroed. Null on failure, the old block then stays valid.
void *resizeBlock(void *block, std::size_t oldSize, std::size_t newSize);
// Releases a block; null is ignored.
void release(void *block);

// Tests replace the allocator's answer: a hook that answers true makes the
// allocation of that many bytes fail. Null restores normal allocation.
using AllocationHook = bool (*)(std::size_t size);
void setAllocationHook(AllocationHook hook);

} // namespace qel
