// Light filters: the input is a filter, then light names, one per line.
// ParseLightFilter must give the entries the filter's rule gives, hold the
// length limit and keep the old filter when it refuses; MatchWildcard must
// agree with a plain recursive matcher written from the rule, within its
// documented number of steps.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/host_binding.h"
#include "fuzz_support.h"
#include "lights/light_selection.h"

namespace {

// The rule, read literally: the pattern ended matches an ended name; '*'
// matches the rest, or takes one character and tries again; '?' takes any one
// character; anything else must equal the name's character. Memoised on the
// two positions so that hostile pairs stay quick.
class Reference {
public:
    Reference(const std::string &name, const std::string &pattern)
        : name_(name), pattern_(pattern), memo_((name.size() + 1) * (pattern.size() + 1), -1) {}
    bool match(std::size_t n = 0, std::size_t p = 0) {
        signed char &m = memo_[n * (pattern_.size() + 1) + p];
        if (m < 0) m = compute(n, p) ? 1 : 0;
        return m == 1;
    }

private:
    bool compute(std::size_t n, std::size_t p) {
        if (p == pattern_.size()) return n == name_.size();
        if (pattern_[p] == '*') return match(n, p + 1) || (n < name_.size() && match(n + 1, p));
        if (n == name_.size()) return false;
        if (pattern_[p] == '?' || pattern_[p] == name_[n]) return match(n + 1, p + 1);
        return false;
    }
    const std::string &name_;
    const std::string &pattern_;
    std::vector<signed char> memo_;
};

struct Entry {
    std::string pattern;
    std::int32_t marker;
    bool operator==(const Entry &) const = default;
};

// The filter's entries by the rule: pieces between ';'; a first '@' or '!'
// is a marker; a piece with nothing else makes no entry but hands its marker
// on to the next piece that has none of its own.
std::vector<Entry> referenceEntries(const std::string &filter) {
    std::vector<Entry> out;
    std::int32_t pending = qel::MarkerNone;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(filter.find(';', start), filter.size());
        std::string piece = filter.substr(start, end - start);
        std::int32_t marker = pending;
        if (!piece.empty() && (piece[0] == '@' || piece[0] == '!')) {
            marker = piece[0];
            piece.erase(0, 1);
        }
        if (!piece.empty()) {
            out.push_back({piece, marker});
            pending = qel::MarkerNone;
        } else {
            pending = marker;
        }
        if (end == filter.size()) break;
        start = end + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string input(qelfuzz::bytesOf(data, size));
    const std::size_t cut = std::min(input.find('\n'), input.size());
    // The filter as a C string ends at its first NUL, as any text does.
    const std::string filter = input.substr(0, cut).c_str();
    std::vector<std::string> names;
    for (std::size_t start = cut + 1; start <= input.size() && names.size() < 8;) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        names.push_back(std::string(input.substr(start, end - start).c_str()));
        start = end + 1;
    }

    qel::LightSelection sel{};
    if (qel::InitLightSelection(&sel) != 0) qelfuzz::fault("no memory for an empty filter");
    if (qel::ParseLightFilter("Old;@Kept", &sel) != 0) qelfuzz::fault("a short filter was refused");
    const int parsed = qel::ParseLightFilter(filter.c_str(), &sel);
    if (filter.size() > static_cast<std::size_t>(qel::MaxFilterLength)) {
        if (parsed != 1 || std::strcmp(sel.filterText, "Old;@Kept") != 0)
            qelfuzz::fault("a filter over the limit was taken", filter);
    } else {
        if (parsed != 0 || filter != sel.filterText) qelfuzz::fault("a filter within the limit was not kept", filter);
        std::vector<Entry> entries;
        for (std::int32_t e = 0; e < sel.entryCount; ++e) entries.push_back({sel.entries[e].pattern, sel.entries[e].marker});
        if (entries != referenceEntries(filter)) qelfuzz::fault("the entries differ from the rule's", filter);
        for (const std::string &name : names) {
            for (const Entry &e : entries) {
                std::uint64_t steps = 0;
                const int got = qel::matchWildcardCounted(name.c_str(), e.pattern.c_str(), steps);
                if (got != (Reference(name, e.pattern).match() ? 1 : 0))
                    qelfuzz::fault("MatchWildcard disagrees with the rule", name + "\n" + e.pattern);
                if (steps > (name.size() + 1) * (e.pattern.size() + 1))
                    qelfuzz::fault("MatchWildcard took more steps than documented", name + "\n" + e.pattern);
            }
        }
    }
    qel::freeLightSelection(&sel, qel::LayoutFlag);
    return 0;
}
