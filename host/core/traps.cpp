// Each trap is a distinct routine, one per (record, word): the routine knows
// its own indexes, so a call needs no lookup of the address it came from.
// The routines ignore their arguments; on 64-bit Windows and Linux a caller
// may pass any arguments to a routine that reads none.
#include "core/traps.h"

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

namespace qelhost {
namespace {

constexpr std::size_t MaxRecords = 63;
constexpr std::size_t MaxWords = 160;
constexpr std::size_t KeptCalls = 64;

std::array<std::atomic<const char *>, MaxRecords> RecordNames{};
std::array<TrapCall, KeptCalls> Calls{};
std::atomic<std::size_t> CallCount{0};

void record(std::size_t recordIndex, std::size_t word) {
    const std::size_t n = CallCount.fetch_add(1, std::memory_order_relaxed);
    if (n < KeptCalls) Calls[n] = TrapCall{RecordNames[recordIndex].load(), static_cast<int>(word)};
}

template <std::size_t R, std::size_t W> std::uintptr_t trap() {
    record(R, W);
    return 0;
}

using TrapFunc = std::uintptr_t (*)();

template <std::size_t R, std::size_t... W>
constexpr std::array<TrapFunc, MaxWords> rowOf(std::index_sequence<W...>) {
    return {&trap<R, W>...};
}

template <std::size_t... R>
constexpr std::array<std::array<TrapFunc, MaxWords>, MaxRecords> tableOf(std::index_sequence<R...>) {
    return {rowOf<R>(std::make_index_sequence<MaxWords>{})...};
}

const std::array<std::array<TrapFunc, MaxWords>, MaxRecords> Traps =
    tableOf(std::make_index_sequence<MaxRecords>{});

// The row of a record name, made on first use; names are compared as text.
std::size_t rowFor(const char *name) {
    for (std::size_t r = 0; r < MaxRecords; ++r) {
        const char *known = RecordNames[r].load();
        if (known != nullptr && std::strcmp(known, name) == 0) return r;
        if (known == nullptr) {
            const char *expected = nullptr;
            if (RecordNames[r].compare_exchange_strong(expected, name)) return r;
            if (std::strcmp(expected, name) == 0) return r;
        }
    }
    return MaxRecords - 1; // more records than rows: they share the last one
}

void *trapAddress(std::size_t row, std::size_t word) {
    return reinterpret_cast<void *>(Traps[row][word < MaxWords ? word : MaxWords - 1]);
}

} // namespace

void fillWithTraps(void *record, std::size_t size, const char *name, std::size_t first) {
    const std::size_t row = rowFor(name);
    auto *words = static_cast<void **>(record);
    for (std::size_t w = first; w < size / sizeof(void *); ++w) words[w] = trapAddress(row, w);
}

void setTrap(void *&word, const char *name, std::size_t slot) { word = trapAddress(rowFor(name), slot); }

std::vector<TrapCall> trapCalls() {
    const std::size_t n = CallCount.load();
    return {Calls.begin(), Calls.begin() + static_cast<std::ptrdiff_t>(n < KeptCalls ? n : KeptCalls)};
}

std::size_t trapCallCount() { return CallCount.load(); }

void clearTrapCalls() { CallCount.store(0); }

std::string describeTrap(const TrapCall &call) {
    return std::string(call.record != nullptr ? call.record : "?") + " slot " + std::to_string(call.slot) +
           " (byte " + std::to_string(call.slot * static_cast<int>(sizeof(void *))) + ")";
}

} // namespace qelhost
