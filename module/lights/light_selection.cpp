// Light filters and light lists. The filter is parsed when it is set (load,
// copy, panel edit); names are matched once per render in BuildLightList; the
// light loops only walk the resulting array of item IDs.
#include "lights/light_selection.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/host_binding.h"
#include "frame/memory.h"

namespace qel {

int InitLightSelection(LightSelection *sel) {
    if (sel == nullptr) return 1;
    // One entry followed by two empty texts, the shape ParseLightFilter keeps.
    auto *block = static_cast<char *>(allocZeroed(sizeof(FilterEntry) + 2));
    if (block == nullptr) return 1;
    sel->entries = reinterpret_cast<FilterEntry *>(block);
    sel->filterWork = block + sizeof(FilterEntry);
    sel->filterText = block + sizeof(FilterEntry) + 1;
    sel->entryCount = 0;
    sel->filterSize = 1;
    return 0;
}

int ParseLightFilter(const char *text, LightSelection *sel) {
    if (sel == nullptr) return 1;
    if (text == nullptr) text = "";
    // A longer text is refused before anything is read past the bound.
    std::size_t length = 0;
    while (text[length] != '\0') {
        if (++length > static_cast<std::size_t>(MaxFilterLength)) return 1;
    }
    const std::size_t n = length + 1;
    std::size_t pieces = 1;
    for (std::size_t i = 0; i < length; ++i) pieces += text[i] == ';';

    const std::size_t entryBytes = pieces * sizeof(FilterEntry);
    auto *block = static_cast<char *>(allocZeroed(entryBytes + 2 * n));
    if (block == nullptr) return 1;
    char *work = block + entryBytes;
    char *kept = work + n;
    // The text may live in the block about to be released (the selection's
    // own filterText), so it is copied before the old block goes.
    std::memcpy(kept, text, n);
    release(sel->entries);
    sel->entries = reinterpret_cast<FilterEntry *>(block);
    sel->filterWork = work;
    sel->filterText = kept;
    sel->filterSize = static_cast<std::int32_t>(n);
    std::memcpy(work, kept, n);

    for (std::size_t i = 0; i < length; ++i) {
        if (work[i] == ';') work[i] = '\0';
    }
    // A marker is stored in entry j before it is known whether the piece
    // yields a pattern, so a piece that is only a marker hands its marker on
    // to the next piece without one of its own ("@;Key" forces Key).
    std::int32_t j = 0;
    for (char *piece = work; piece <= work + length; piece += std::strlen(piece) + 1) {
        char *pattern = piece;
        if (*pattern == MarkerInclude || *pattern == MarkerExclude) {
            sel->entries[j].marker = *pattern;
            ++pattern;
        }
        if (*pattern != '\0') {
            sel->entries[j].pattern = pattern;
            ++j;
        }
    }
    sel->entryCount = j;
    return 0;
}

int matchWildcardCounted(const char *name, const char *pattern, std::uint64_t &steps) {
    if (name == nullptr) name = "";
    if (pattern == nullptr) pattern = "";
    // Iterative walk that remembers only the latest '*': when a literal fails
    // after it, that star takes one more character and the walk resumes. An
    // earlier star never needs revisiting, because the latest one can absorb
    // whatever an earlier one would have, so the work stays bounded by the
    // product of the two lengths, with no recursion.
    const char *n = name;
    const char *p = pattern;
    const char *starPattern = nullptr;
    const char *starName = nullptr;
    while (*n != '\0') {
        ++steps;
        if (*p == '*') {
            starPattern = ++p;
            starName = n;
        } else if (*p != '\0' && (*p == '?' || *p == *n)) {
            ++p;
            ++n;
        } else if (starPattern != nullptr) {
            p = starPattern;
            n = ++starName;
        } else {
            return 0;
        }
    }
    while (*p == '*') {
        ++steps;
        ++p;
    }
    return *p == '\0' ? 1 : 0;
}

int MatchWildcard(const char *name, const char *pattern) {
    std::uint64_t steps = 0;
    return matchWildcardCounted(name, pattern, steps);
}

namespace {

bool eligible(LWItemID light, std::uint32_t mask) {
    const bool active = Host.item->flags != nullptr && (Host.item->flags(light) & LWITEMF_ACTIVE) != 0;
    const std::uint32_t lightFlags =
        Host.light != nullptr && Host.light->flags != nullptr ? Host.light->flags(light) : 0;
    return active && (lightFlags & mask) == 0;
}

// The last matching entry decides; a light that matches none stays out.
bool selected(const LightSelection &sel, LWItemID light, std::uint32_t mask) {
    if (sel.entryCount == 0) return eligible(light, mask);
    const char *name = Host.item->name != nullptr ? Host.item->name(light) : nullptr;
    bool verdict = false;
    for (std::int32_t e = 0; e < sel.entryCount; ++e) {
        const FilterEntry &entry = sel.entries[e];
        if (MatchWildcard(name, entry.pattern) == 0) continue;
        if (entry.marker == MarkerExclude) {
            verdict = false;
        } else if (entry.marker == MarkerInclude) {
            verdict = true;
        } else {
            verdict = eligible(light, mask);
        }
    }
    return verdict;
}

} // namespace

LWItemID *BuildLightList(LightSelection *sel, std::int32_t mode, std::uint32_t mask) {
    if (sel == nullptr) return nullptr;
    // The Modeler pseudo-light is not an owned array.
    if (sel->lights == &sel->singleLight) {
        sel->lights = nullptr;
        sel->lightCapacity = 0;
    }
    const LWItemInfo *items = Host.item;
    LWItemID first = items != nullptr ? items->first(LWI_LIGHT, nullptr) : nullptr;
    std::int32_t total = 0;
    for (LWItemID light = first; light != nullptr; light = items->next(light)) ++total;

    // At least one slot, so that an empty scene still answers an array (an
    // empty list is a success, a null one is not).
    const std::int32_t wanted = total > 0 ? total : 1;
    if (sel->lightCapacity < wanted || sel->lights == nullptr) {
        const std::size_t oldBytes = static_cast<std::size_t>(sel->lightCapacity) * sizeof(LWItemID);
        const std::size_t newBytes = static_cast<std::size_t>(wanted) * sizeof(LWItemID);
        void *grown = resizeBlock(sel->lights, oldBytes, newBytes);
        if (grown == nullptr) {
            release(sel->lights);
            grown = allocZeroed(newBytes);
        }
        sel->lights = static_cast<LWItemID *>(grown);
        if (grown == nullptr) {
            sel->lightCapacity = 0;
            sel->lightCount = 0;
            return nullptr;
        }
        sel->lightCapacity = wanted;
    }

    std::int32_t count = 0;
    for (LWItemID light = first; light != nullptr && count < total; light = items->next(light)) {
        if (selected(*sel, light, mask)) sel->lights[count++] = light;
    }
    // A preview with nothing selected still shows the surface under a light.
    if (count == 0 && mode == LWINIT_PREVIEW && first != nullptr) {
        sel->lights[0] = first;
        count = 1;
    }
    sel->lightCount = count;
    return sel->lights;
}

void useModelerLight(LightSelection *sel) {
    if (sel == nullptr) return;
    sel->singleLight = reinterpret_cast<LWItemID>(static_cast<std::uintptr_t>(1));
    sel->lights = &sel->singleLight;
    sel->lightCount = 1;
}

void freeLightSelection(LightSelection *sel, std::uint32_t layoutFlag) {
    if (sel == nullptr) return;
    if ((layoutFlag & LayoutFlag) != 0 && sel->lights != &sel->singleLight) release(sel->lights);
    sel->lights = nullptr;
    sel->lightCount = 0;
    sel->lightCapacity = 0;
    release(sel->entries);
    sel->entries = nullptr;
    sel->filterWork = nullptr;
    sel->filterText = nullptr;
    sel->entryCount = 0;
    sel->filterSize = 0;
}

} // namespace qel
