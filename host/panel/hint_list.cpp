#include "panel/hint_list.h"

#include <cstdio>

namespace qelhost {

namespace {

// Each interpreted tag with the argument count and list flag its low byte
// must carry; a known tag whose low byte disagrees is still walked by its
// low byte (that is what the words say) but is not interpreted.
struct TagInfo {
    std::uint32_t tag;
    const char *name;
};

constexpr TagInfo KnownTags[] = {
    {XPTAG_CHGNOTIFY, "notify"},
    {XPTAG_DELETE, "remove"},
    {XPTAG_MIN, "min"},
    {XPTAG_MAX, "max"},
    {XPTAG_RANGE, "range"},
    {XPTAG_HARDMINMAX, "hard-limits"},
    {XPTAG_STRLIST, "choices"},
    {XPTAG_ENABLE, "enable"},
    {XPTAG_DIVADD, "divider"},
    {XPTAG_LEFT, "left-aligned"}, // (cids..., 0): those controls aligned left
    {XPTAG_TRACK, "tracking"},    // (cid, on): whether dragging reports track events
};

std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    return text;
}

} // namespace

bool isKnownHintTag(std::uint32_t tag) { return hintTagName(tag)[0] != '\0'; }

const char *hintTagName(std::uint32_t tag) {
    for (const TagInfo &info : KnownTags)
        if (info.tag == tag) return info.name;
    return "";
}

HintListDecode decodeHintList(const LWXPanelHint *words, std::size_t maxWords) {
    HintListDecode out;
    if (words == nullptr) {
        out.fault = "null hint list";
        return out;
    }
    std::size_t at = 0;
    auto unended = [&](const std::string &where) {
        out.fault = "hint list not ended within " + std::to_string(maxWords) + " words (" +
                    where + ")";
    };
    while (true) {
        if (at >= maxWords) {
            unended("no end tag");
            return out;
        }
        const LWXPanelHint word = words[at++];
        if (word == 0) {
            out.ended = true;
            return out;
        }
        DecodedHint hint;
        hint.tag = static_cast<std::uint32_t>(word);
        if (word > static_cast<LWXPanelHint>(UINT32_MAX) || word < static_cast<LWXPanelHint>(INT32_MIN)) {
            // A tag is a 32-bit code; a wider word is not one, and its low
            // byte cannot be trusted to say how many words follow.
            out.fault = "word " + std::to_string(at - 1) + " is not a hint tag";
            return out;
        }
        const std::size_t count = static_cast<std::size_t>(LWXPHINT_ARGCOUNT(hint.tag));
        if (count > maxWords - at) {
            unended("arguments of tag " + hex(hint.tag));
            return out;
        }
        hint.args.assign(words + at, words + at + count);
        at += count;
        if (LWXPHINT_HASLIST(hint.tag)) {
            while (true) {
                if (at >= maxWords) {
                    unended("list of tag " + hex(hint.tag));
                    return out;
                }
                const LWXPanelHint item = words[at++];
                if (item == 0) break;
                hint.list.push_back(item);
            }
        }
        hint.known = isKnownHintTag(hint.tag);
        out.hints.push_back(std::move(hint));
    }
}

} // namespace qelhost
