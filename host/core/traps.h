// Traps for the slots of the host's records that a module has no business
// calling. Every such slot of a record the reference host serves holds a
// trap: calling it records which record and which slot was called and
// answers 0, so a module compiled against a wrong layout is caught by name
// (the validator reads the calls) instead of jumping into nothing.
// Recording takes no lock and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qelhost {

// One call of a trap.
struct TrapCall {
    const char *record = nullptr; // "LWItemInfo", ...
    int slot = 0;                 // index of the pointer-sized word in the record
};

// Puts a trap into every pointer-sized word of `record` from word `first`
// up to the record's end; `name` (a literal) names the record in reports.
// The caller then sets the slots it serves. At most 63 records by name and
// 160 words per record.
void fillWithTraps(void *record, std::size_t size, const char *name, std::size_t first = 0);

template <typename Record> void fillWithTraps(Record &record, const char *name, std::size_t first = 0) {
    fillWithTraps(&record, sizeof(Record), name, first);
}

// Puts the trap of word `slot` of record `name` into `word` alone (for a
// record that mixes data and routines).
void setTrap(void *&word, const char *name, std::size_t slot);

// Trap calls since the last clear (the first 64 are kept), and how many.
std::vector<TrapCall> trapCalls();
std::size_t trapCallCount();
void clearTrapCalls();

// "LWItemInfo slot 9 (byte 72)", for messages.
std::string describeTrap(const TrapCall &call);

} // namespace qelhost
