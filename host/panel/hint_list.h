// Decoding of the panel service's hint lists: words of a tag, its counted
// arguments and, when the tag asks for one, a 0-ended list, repeated until a
// 0 tag. Pure: it reads the words and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/lwpanel.h"

namespace qelhost {

// Words a single hint list may span, end tag included. A list that is not
// ended within this many words is taken as corrupt and the walk stops.
inline constexpr std::size_t MaxHintWords = 4096;

struct DecodedHint {
    std::uint32_t tag = 0;
    std::vector<LWXPanelHint> args; // the counted arguments
    std::vector<LWXPanelHint> list; // the 0-ended list, without its 0
    bool known = false;         // one of the tags the panel model interprets
};

struct HintListDecode {
    std::vector<DecodedHint> hints; // every hint read completely, in order
    bool ended = false;             // the 0 end tag was reached
    std::string fault;              // empty when the list was sound
};

// Whether `tag` is one the panel model interprets.
bool isKnownHintTag(std::uint32_t tag);
// A short name for a tag ("range", "choices", "left-aligned", "tracking"),
// or "" for an unknown tag.
const char *hintTagName(std::uint32_t tag);

// Walks `words` until the end tag, reading no more than `maxWords` words.
HintListDecode decodeHintList(const LWXPanelHint *words, std::size_t maxWords = MaxHintWords);

} // namespace qelhost
