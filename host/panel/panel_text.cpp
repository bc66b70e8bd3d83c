/*
 * Turns typed text into control values and back, with no state kept between calls. The parsers
 * trim blanks, read through std::from_chars, which ignores the locale, and accept a value only
 * when the whole text was consumed; otherwise they answer nullopt. Percentages build on the plain
 * number parser and colours on the percentage parser, so a change to number syntax reaches all
 * three. The formatters round for display, so their text need not parse back to the exact stored
 * value.
 */
#include "panel/panel_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qelhost {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<double> parsePanelNumber(std::string_view text) {
    text = trim(text);
    // from_chars takes a minus sign but not a plus, so a leading plus is dropped first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan"; neither is a value a control
    // can hold.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int32_t> parsePanelInteger(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int32_t value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // "1.5" stops at the point and fails the end check; 3000000000 fails through ec as out of
    // range.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<double> parsePanelPercent(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.back() == '%') {
        // The number parser trims again, so "35 %" also gives 0.35.
        const std::optional<double> percent = parsePanelNumber(text.substr(0, text.size() - 1));
        if (!percent) return std::nullopt;
        return *percent / 100.0;
    }
    return parsePanelNumber(text);
}

std::optional<std::array<double, 3>> parsePanelColor(std::string_view text) {
    std::array<double, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',');
        const bool last = i == 2;
        // The first two rounds need a comma and the third must have none: "1, 2" fails in the
        // second round, "1, 2, 3, 4" in the third.
        if (last != (comma == std::string_view::npos)) return std::nullopt;
        const std::optional<double> component = parsePanelPercent(text.substr(0, comma));
        if (!component) return std::nullopt;
        rgb[i] = *component;
        if (!last) text.remove_prefix(comma + 1);
    }
    return rgb;
}

std::optional<std::uint32_t> parsePanelControlId(std::string_view text) {
    text = trim(text);
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return std::nullopt;
    std::uint32_t id = 0;
    const char *end = text.data() + text.size();
    // With base 16, from_chars does not accept a "0x" prefix, so reading starts after it.
    const auto [ptr, ec] = std::from_chars(text.data() + 2, end, id, 16);
    if (ec != std::errc() || ptr != end || id == 0) return std::nullopt;
    return id;
}

LabelAddress splitLabelAddress(std::string_view text) {
    // The last '#' counts, so a label may hold one itself: "A#1#2" gives "A#1" and position 2.
    const std::size_t hash = text.rfind('#');
    if (hash != std::string_view::npos && hash + 1 < text.size()) {
        int position = 0;
        const char *end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data() + hash + 1, end, position);
        if (ec == std::errc() && ptr == end && position > 0)
            return {std::string(text.substr(0, hash)), position};
    }
    // An unusable suffix stays part of the label: "Linear#0" gives "Linear#0" and position 0.
    return {std::string(text), 0};
}

std::string formatPanelNumber(double value) {
    char text[32];
    // Six significant digits hide binary noise: 0.07 * 100 is slightly above 7 but prints as "7".
    std::snprintf(text, sizeof text, "%.6g", value);
    // "-0" reads oddly in a panel.
    if (std::string_view(text) == "-0") return "0";
    return text;
}

std::string formatPanelPercent(double stored) { return formatPanelNumber(stored * 100.0) + "%"; }

std::string formatPanelColor(const std::array<double, 3> &rgb) {
    return formatPanelNumber(rgb[0]) + ", " + formatPanelNumber(rgb[1]) + ", " +
           formatPanelNumber(rgb[2]);
}

std::string formatControlId(std::uint32_t id) {
    char text[16];
    // Four digits are a minimum: 0x15 becomes "0x0015", and larger identifiers grow to eight
    // digits, which still fit the buffer.
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(id));
    return text;
}

} // namespace qelhost
