// The allocation probe. The replaced allocator forwards to glibc's own entry
// points, so memory from any of them may be released through any other. An
// allocation counts when the code that called the allocator lies inside the
// watched address range; calls made inside the C library or the C++ runtime
// on the module's behalf do not count.
#include "core/alloc_probe.h"

#if QEL_ALLOC_PROBE

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
// Calling these names directly matters: malloc and its relatives are replaced below, so forwarding
// to the plain names would recurse without end.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *ptr, std::size_t size);
void __libc_free(void *ptr);
void *__libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// The window is half open, from begin up to but not including end. With both at 0 no address can
// lie below the end, so nothing is watched.
std::atomic<std::uintptr_t> WatchBegin{0};
std::atomic<std::uintptr_t> WatchEnd{0};
std::atomic<std::uint64_t> Count{0};
// Numbered from 1, where 0 means that no allocation is to fail.
std::atomic<std::uint64_t> FailAt{0};
std::atomic<std::uint64_t> Failures{0};
// Blocks from the watched code's malloc family not yet released, kept by
// address in a fixed open-addressing table, so that a free counts wherever it
// is called from (a tail call can hide the module as the caller of free).
constexpr std::size_t LiveSlots = 1 << 14;
// Marks a slot whose block was released. A lookup walks past it, whereas an empty slot ends the
// walk, so clearing the slot instead would hide blocks stored further along. No real block has
// address 1.
void *const Tombstone = reinterpret_cast<void *>(1);
// The table is static and of fixed size, because growing it would allocate from inside the
// allocator.
std::atomic<void *> LiveTable[LiveSlots];
std::atomic<std::int64_t> Live{0};

inline bool watched(void *caller) {
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    return address >= WatchBegin.load(std::memory_order_relaxed) &&
           address < WatchEnd.load(std::memory_order_relaxed);
}

inline std::size_t slotOf(void *block) {
    // The low four bits of a block's address carry little, as blocks are aligned to 16 bytes. The
    // shift by 50 leaves the top 14 bits of the 64-bit product, 0 to 16383, which matches
    // LiveSlots; the two must change together.
    return (reinterpret_cast<std::uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull >> 50;
}

inline void *track(void *caller, void *block) {
    // Hands the block back in any case, so that the entry points can return the result directly.
    if (!block || !watched(caller)) return block;
    for (std::size_t i = 0, s = slotOf(block); i < LiveSlots; ++i, s = (s + 1) % LiveSlots) {
        void *seen = LiveTable[s].load(std::memory_order_relaxed);
        // If another thread takes the slot first, the exchange fails and the walk moves on. When
        // the table is full the block simply goes untracked and Live is not raised.
        if ((seen == nullptr || seen == Tombstone) &&
            LiveTable[s].compare_exchange_strong(seen, block, std::memory_order_relaxed)) {
            Live.fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
    return block;
}

inline void untrack(void *block) {
    // With nothing tracked, a free skips the search altogether. This keeps the cost low for the
    // rest of the process, whose frees all pass through here.
    if (!block || Live.load(std::memory_order_relaxed) <= 0) return;
    for (std::size_t i = 0, s = slotOf(block); i < LiveSlots; ++i, s = (s + 1) % LiveSlots) {
        void *seen = LiveTable[s].load(std::memory_order_relaxed);
        // An empty slot proves that the block was never tracked, since slots in use turn into
        // tombstones and become empty again only in reset.
        if (seen == nullptr) return;
        if (seen == block && LiveTable[s].compare_exchange_strong(seen, Tombstone, std::memory_order_relaxed)) {
            Live.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
    }
}

// Counts an allocation from `caller` if it is watched; answers whether the
// allocation is to fail.
inline bool refuse(void *caller) {
    const auto address = reinterpret_cast<std::uintptr_t>(caller);
    if (address < WatchBegin.load(std::memory_order_relaxed) ||
        address >= WatchEnd.load(std::memory_order_relaxed))
        return false;
    // fetch_add returns the old value, so adding 1 gives each watched allocation its own number,
    // even across threads. With FailAt at 3, the first two succeed, the third is refused and the
    // fourth succeeds again.
    const std::uint64_t n = Count.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint64_t fail = FailAt.load(std::memory_order_relaxed);
    if (fail == 0 || n != fail)
        return false;
    Failures.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool validAlignment(std::size_t alignment) {
    // A power of two has a single bit set, so 64 & 63 is 0, while 48 & 47 is 32 and is refused.
    return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

void *alignedOrNull(std::size_t alignment, std::size_t size) {
    // Plain malloc already gives blocks aligned for max_align_t, so smaller alignments need no
    // special call.
    if (alignment < alignof(std::max_align_t))
        return __libc_malloc(size);
    return __libc_memalign(alignment, size);
}

} // namespace

extern "C" {

// The return address is taken here rather than in a helper, where it could name this function
// instead of the code that asked for memory.
void *malloc(std::size_t size) noexcept {
    if (refuse(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    return track(__builtin_return_address(0), __libc_malloc(size));
}

void *calloc(std::size_t count, std::size_t size) noexcept {
    if (refuse(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    return track(__builtin_return_address(0), __libc_calloc(count, size));
}

void *realloc(void *ptr, std::size_t size) noexcept {
    if (refuse(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    void *block = __libc_realloc(ptr, size);
    // A failed realloc leaves the old block valid, so it stays tracked. With size 0 glibc frees
    // the block and returns null, so it is dropped. Dropping before tracking again keeps a block
    // that did not move from being counted twice.
    if (block || size == 0) untrack(ptr);
    return track(__builtin_return_address(0), block);
}

void free(void *ptr) noexcept {
    // Must come before the release: once freed, the address could be handed to another thread and
    // tracked anew, and this call would then remove the wrong entry.
    untrack(ptr);
    __libc_free(ptr);
}

void *memalign(std::size_t alignment, std::size_t size) noexcept {
    if (refuse(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    return track(__builtin_return_address(0), __libc_memalign(alignment, size));
}

void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    if (refuse(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!validAlignment(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    return track(__builtin_return_address(0), __libc_memalign(alignment, size));
}

int posix_memalign(void **result, std::size_t alignment, std::size_t size) noexcept {
    // The alignment is checked before refuse, so a rejected call does not use up a number. Errors
    // are returned rather than put in errno, and *result is left untouched.
    if (!validAlignment(alignment) || alignment % sizeof(void *) != 0)
        return EINVAL;
    if (refuse(__builtin_return_address(0)))
        return ENOMEM;
    void *p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *result = track(__builtin_return_address(0), p);
    return 0;
}

} // extern "C"

// Each operator checks its own caller and allocates directly, so that one
// operator calling another cannot hide the module as the caller.
void *operator new(std::size_t size) {
    // A refused allocation looks to the caller like exhausted memory. Blocks from the operators
    // are counted by refuse but not entered in the live table.
    if (refuse(__builtin_return_address(0)))
        throw std::bad_alloc();
    // A request for 0 bytes must still yield a non-null pointer, so it asks for 1.
    void *p = __libc_malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *operator new[](std::size_t size) {
    if (refuse(__builtin_return_address(0)))
        throw std::bad_alloc();
    void *p = __libc_malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    if (refuse(__builtin_return_address(0)))
        return nullptr;
    return __libc_malloc(size ? size : 1);
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    if (refuse(__builtin_return_address(0)))
        return nullptr;
    return __libc_malloc(size ? size : 1);
}

void *operator new(std::size_t size, std::align_val_t alignment) {
    if (refuse(__builtin_return_address(0)))
        throw std::bad_alloc();
    void *p = alignedOrNull(static_cast<std::size_t>(alignment), size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *operator new[](std::size_t size, std::align_val_t alignment) {
    if (refuse(__builtin_return_address(0)))
        throw std::bad_alloc();
    void *p = alignedOrNull(static_cast<std::size_t>(alignment), size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    if (refuse(__builtin_return_address(0)))
        return nullptr;
    return alignedOrNull(static_cast<std::size_t>(alignment), size ? size : 1);
}

void *operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t &) noexcept {
    if (refuse(__builtin_return_address(0)))
        return nullptr;
    return alignedOrNull(static_cast<std::size_t>(alignment), size ? size : 1);
}

// The delete operators go straight to glibc without untrack, matching the new operators, which do
// not track.
void operator delete(void *p) noexcept { __libc_free(p); }
void operator delete[](void *p) noexcept { __libc_free(p); }
void operator delete(void *p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void *p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { __libc_free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { __libc_free(p); }
void operator delete(void *p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { __libc_free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept {
    __libc_free(p);
}

namespace qelhost {

bool AllocProbe::available() { return true; }

void AllocProbe::watch(std::uintptr_t begin, std::uintptr_t end) {
    // Close the window first so that no half-set range is ever seen.
    WatchEnd.store(0);
    reset();
    WatchBegin.store(begin);
    WatchEnd.store(end);
}

// The counters are left alone, so results can be read afterwards. A tracked block freed later
// still lowers the live count, because untrack does not look at the window.
void AllocProbe::unwatch() {
    WatchBegin.store(0);
    WatchEnd.store(0);
}

std::uint64_t AllocProbe::count() { return Count.load(); }

std::int64_t AllocProbe::liveBlocks() { return Live.load(); }

void AllocProbe::reset() {
    // The planned failure is cleared too, and watch calls this, so failAt has to be set after
    // watch. Blocks still live at this point are forgotten.
    FailAt.store(0);
    Count.store(0);
    for (auto &slot : LiveTable) slot.store(nullptr, std::memory_order_relaxed);
    Live.store(0);
    Failures.store(0);
}

// The number counts from the last reset, not from now, so a value that Count has already reached
// will not fire.
void AllocProbe::failAt(std::uint64_t n) { FailAt.store(n); }

std::uint64_t AllocProbe::failures() { return Failures.load(); }

} // namespace qelhost

#else

namespace qelhost {

// Built without the probe: nothing is watched and nothing fails.
bool AllocProbe::available() { return false; }
// Without the probe these do nothing and the figures stay 0, so a caller must ask available()
// before reading a 0 as a result.
void AllocProbe::watch(std::uintptr_t, std::uintptr_t) {}
void AllocProbe::unwatch() {}
std::uint64_t AllocProbe::count() { return 0; }
std::int64_t AllocProbe::liveBlocks() { return 0; }
void AllocProbe::reset() {}
void AllocProbe::failAt(std::uint64_t) {}
std::uint64_t AllocProbe::failures() { return 0; }

} // namespace qelhost

#endif
