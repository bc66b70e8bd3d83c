// Which scene lights a node considers: its parsed light filter and the light
// list built from it once per render.
#pragma once

#include <cstdint>

#include "lwsdk.h"

namespace qel {

// Longest filter text a node holds, by any route (load, copy, panel edit):
// it also bounds the matcher's work per light name (see MatchWildcard).
inline constexpr std::int32_t MaxFilterLength = 2044;

inline constexpr std::int32_t MarkerNone = 0;
inline constexpr std::int32_t MarkerInclude = '@';
inline constexpr std::int32_t MarkerExclude = '!';

struct FilterEntry {
    char *pattern;       // inside filterWork
    std::int32_t marker; // MarkerNone, MarkerInclude or MarkerExclude
};

struct LightSelection {
    LWItemID *lights;     // lightCount selected lights; points at singleLight in Modeler
    LWItemID singleLight; // the whole list in Modeler: item ID 1
    FilterEntry *entries; // one owned block: entries, then filterWork, then filterText
    char *filterWork;     // the filter cut at ';' into the entries' patterns
    char *filterText;     // the filter text as last accepted
    std::int32_t entryCount;
    std::int32_t filterSize; // length of filterText plus 1
    std::int32_t lightCount;
    std::int32_t lightCapacity;
};

// Prepares an empty filter; 0, or 1 when memory is short.
int InitLightSelection(LightSelection *sel);
// Replaces the filter with `text` (which may live inside sel); 0, or 1 when
// memory is short or the text is longer than MaxFilterLength, leaving the
// selection unchanged.
int ParseLightFilter(const char *text, LightSelection *sel);
// 1 when `name` matches `pattern` ('*' any run, '?' one character), else 0.
// The walk never backtracks past the latest '*', so its steps are at most
// (length of name + 1) * (length of pattern + 1): a filter of MaxFilterLength
// against a name of 1024 bytes takes about two million steps, a few
// milliseconds, once per render init.
int MatchWildcard(const char *name, const char *pattern);
// MatchWildcard, adding the number of steps it took to `steps`.
int matchWildcardCounted(const char *name, const char *pattern, std::uint64_t &steps);
// Rebuilds the light list for a render: mode LWINIT_PREVIEW falls back to the
// first light when nothing is selected. Answers the array (also stored in
// sel->lights), or null when memory is short.
LWItemID *BuildLightList(LightSelection *sel, std::int32_t mode, std::uint32_t mask);

// Makes the list the Modeler pseudo-light: singleLight 1, one entry.
void useModelerLight(LightSelection *sel);
// Releases the list (only when it is owned, layoutFlag set) and the filter.
void freeLightSelection(LightSelection *sel, std::uint32_t layoutFlag);

} // namespace qel
