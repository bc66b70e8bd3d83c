/*
 * Turns the tally of a validator run into one string, JSON or JUnit XML, going through the results
 * in their stored order. The JSON library escapes and repairs its own strings. The XML is put
 * together by hand, so every text that comes from a module or a check has to pass through
 * xmlEscaped, which leans on utf8Length to tell whole characters from broken bytes. A new XML
 * field needs the same treatment.
 */
#include "validate/report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/files.h"

namespace qelhost {
namespace {

// Adds up the checks' own durations, so time spent between checks is not counted. An empty tally
// gives 0.
double totalSeconds(const CheckTally &tally) {
    double total = 0;
    for (const CheckResult &r : tally.results) total += r.seconds;
    return total;
}

// Rounds to milliseconds for the XML: 1.23456 reads 1.235 and 0.0004 reads 0.000. The JSON report
// keeps the unrounded number.
std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

// How many bytes the valid UTF-8 sequence at `at` takes, or 0 when the
// bytes there are not one (a stray continuation byte, a sequence cut short,
// an overlong form, a surrogate, beyond U+10FFFF).
std::size_t utf8Length(const std::string &text, std::size_t at) {
    const auto byte = [&](std::size_t k) -> unsigned {
        // Reading past the end gives 0, which lies outside every continuation range, so a sequence
        // cut short by the end of the text fails the same tests as a wrong byte.
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
    };
    const unsigned lead = byte(0);
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF; // the range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte alone settles the special cases: E0 80 would be overlong, and ED A0
        // would begin the surrogates at U+D800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 followed by less than 90 would encode a value below U+10000, and F4 followed by more
        // than 8F one beyond U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    return length;
}

// Text as XML attribute or element content, always well-formed UTF-8
// whatever a module's path, names or messages hold: bytes that are not
// UTF-8 become U+FFFD, as the JSON report replaces them, and characters
// XML 1.0 cannot hold at all (control characters but tab and line ends,
// U+FFFE and U+FFFF) become '?'.
std::string xmlEscaped(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t n = utf8Length(text, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                // Steps over one byte only, so a good character after a broken one survives: C3
                // followed by 'A' gives U+FFFD and then 'A'.
                ++i;
            } else {
                // U+FFFE and U+FFFF are the bytes EF BF BE and EF BF BF. The test n == 3 comes
                // first and guarantees that text[i + 2] exists.
                const bool nonCharacter = n == 3 && text.compare(i, 2, "\xEF\xBF") == 0 &&
                                          static_cast<unsigned char>(text[i + 2]) >= 0xBE;
                if (nonCharacter) out += '?';
                else out.append(text, i, n);
                i += n;
            }
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Line ends and tabs are written as character references because an XML parser turns raw
        // ones inside an attribute into spaces.
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        case '\r': out += "&#13;"; break;
        default: out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
        ++i;
    }
    return out;
}

} // namespace

std::optional<ReportFormat> reportFormatFor(const std::string &path) {
    const std::string ext = extensionOf(path);
    if (ext == ".json") return ReportFormat::Json;
    if (ext == ".xml") return ReportFormat::JUnit;
    return std::nullopt;
}

std::string jsonReport(const std::string &module, const CheckTally &tally) {
    nlohmann::ordered_json doc;
    doc["module"] = module;
    doc["summary"] = {{"passed", tally.passed},
                      {"failed", tally.failed},
                      {"skipped", tally.skipped},
                      {"warning", tally.warnings},
                      {"duration", totalSeconds(tally)}};
    // Made an array explicitly, so a tally without results is written as [] and not as null.
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const CheckResult &r : tally.results)
        checks.push_back({{"name", r.name},
                          {"description", r.description},
                          {"result", statusWord(r.outcome.status)},
                          {"duration", r.seconds},
                          {"message", r.outcome.detail}});
    doc["checks"] = std::move(checks);
    // Invalid UTF-8 in a module's strings is replaced rather than refused.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string junitReport(const std::string &module, const CheckTally &tally) {
    const std::size_t count = tally.results.size();
    // The same counts serve both the outer and the inner element, since there is a single suite.
    // Warnings have no attribute of their own and show up only in the number of tests.
    const std::string head = "tests=\"" + std::to_string(count) + "\" failures=\"" + std::to_string(tally.failed) +
                             "\" errors=\"0\" skipped=\"" + std::to_string(tally.skipped) + "\" time=\"" +
                             seconds(totalSeconds(tally)) + "\"";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites " + head + ">\n";
    out += "  <testsuite name=\"qelhost validate\" " + head + ">\n";
    out += "    <properties>\n      <property name=\"module\" value=\"" + xmlEscaped(module) + "\"/>\n    </properties>\n";
    for (const CheckResult &r : tally.results) {
        // The part of the name before the first slash becomes the class name. Without a slash,
        // find answers npos and substr keeps the whole name.
        const std::string group = r.name.substr(0, r.name.find('/'));
        // The start tag is left open here; each case below has to close it, and the element too.
        out += "    <testcase classname=\"" + xmlEscaped(group) + "\" name=\"" + xmlEscaped(r.name) + "\" time=\"" +
               seconds(r.seconds) + "\"";
        const std::string message = xmlEscaped(r.outcome.detail);
        switch (r.outcome.status) {
        case CheckStatus::Passed:
            out += message.empty() ? "/>\n" : ">\n      <system-out>" + message + "</system-out>\n    </testcase>\n";
            break;
        case CheckStatus::Failed:
            out += ">\n      <failure message=\"" + message + "\">" + xmlEscaped(r.description) +
                   "</failure>\n    </testcase>\n";
            break;
        case CheckStatus::Skipped:
            out += ">\n      <skipped message=\"" + message + "\"/>\n    </testcase>\n";
            break;
        case CheckStatus::Warning:
            out += ">\n      <system-out>warning: " + message + "</system-out>\n    </testcase>\n";
            break;
        }
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

} // namespace qelhost
