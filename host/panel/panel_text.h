// Values of panel controls as text: what `qelhost panel` prints and what an
// edit accepts. Pure functions over strings and numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelhost {

// A finite number, the whole text (spaces around it allowed).
std::optional<double> parsePanelNumber(std::string_view text);
// A whole number in the 32-bit range.
std::optional<std::int32_t> parsePanelInteger(std::string_view text);
// A stored percentage: "0.35" is the stored value itself, "35%" a
// percentage of 1.0.
std::optional<double> parsePanelPercent(std::string_view text);
// Three components separated by commas, each a number or a percentage.
std::optional<std::array<double, 3>> parsePanelColor(std::string_view text);
// A control identifier written "0x8015" (hexadecimal, nonzero).
std::optional<std::uint32_t> parsePanelControlId(std::string_view text);

// "Linear#2": the label and the 1-based position among controls of that
// label; a text without a "#N" suffix gives position 0 (not given).
struct LabelAddress {
    std::string label;
    int position = 0;
};
LabelAddress splitLabelAddress(std::string_view text);

std::string formatPanelNumber(double value);
std::string formatPanelPercent(double stored); // 0.35 -> "35%"
std::string formatPanelColor(const std::array<double, 3> &rgb);
std::string formatControlId(std::uint32_t id); // "0x8015"

} // namespace qelhost
