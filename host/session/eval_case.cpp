/*
 * Turns an evaluation request, given as command-line pieces or as one JSON line, into an EvalCase,
 * and readies its edits for the panel they will meet. Parsing looks at the text alone and needs no
 * module or panel: parseCaseLine walks the keys in written order, while the smaller parsers read
 * numbers, lights, edits and constants. prepareEdit belongs to a later step, once a panel is open,
 * because only its controls tell which one a label means and whether three whole numbers are a
 * colour. Failures come back as an empty optional or an error text, and nothing is kept between
 * calls.
 */
#include "session/eval_case.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "lwsdk.h"
#include "core/scene_model.h"
#include "panel/panel_service.h"
#include "panel/panel_text.h"
#include "storage/storage.h"

namespace qelhost {
namespace {

// Ordered, so that a case's edits run in the order they are written.
using json = nlohmann::ordered_json;

// Reads one number that must fill the whole text apart from spaces at its ends: " +1.5 " gives
// 1.5, while "35%" and an empty text give nothing.
std::optional<double> parseDouble(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    // from_chars takes a leading minus but not a plus, so the plus is dropped first. A lone "+"
    // leaves an empty text, which from_chars then refuses.
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters, which from_chars would otherwise leave unread
    // while reporting success.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Whole numbers in a case must be exact as doubles (up to 2^53), which is
// how the host holds every value it is given.
constexpr std::uint64_t MaxExactInteger = std::uint64_t(1) << 53;

// Only whole numbers can fail here. Fractions, strings and arrays answer true, so callers test the
// kind of value as well.
bool exactInteger(const json &value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= MaxExactInteger;
    if (value.is_number_integer()) {
        const std::int64_t v = value.get<std::int64_t>();
        return v >= -static_cast<std::int64_t>(MaxExactInteger) && v <= static_cast<std::int64_t>(MaxExactInteger);
    }
    return true;
}

// A JSON value given to a panel control, as the text an artist would type.
std::optional<std::string> editText(const json &value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return std::string(value.get<bool>() ? "1" : "0");
    // is_number_integer also holds for unsigned values, so this one test bounds both kinds, and
    // the unsigned branch has to come before the signed one.
    if (value.is_number_integer() && !exactInteger(value)) return std::nullopt;
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number()) return formatNumber(value.get<double>());
    if (value.is_array()) {
        std::string text;
        for (const auto &item : value) {
            if (!item.is_number() || !exactInteger(item)) return std::nullopt;
            if (!text.empty()) text += ',';
            // 17 digits print 2.0 as "2", so the point lost here has to be put back for a JSON
            // fraction. [1, 2.0, 0.5] becomes "1,2.0,0.5"; a number with an exponent already shows
            // that it is no whole number.
            std::string number = formatNumber(item.get<double>());
            // 2.0 stays a number with a decimal point, which a colour reads
            // as 2 rather than as 2 of 255.
            if (item.is_number_float() && number.find_first_of(".e") == std::string::npos) number += ".0";
            text += number;
        }
        // An empty array leaves no text and counts as a bad value, not as an empty edit.
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    }
    return std::nullopt;
}

std::optional<Vec3> vec3(const json &value) {
    if (!value.is_array() || value.size() != 3) return std::nullopt;
    Vec3 out{};
    for (std::size_t i = 0; i < 3; ++i) {
        // One unsuitable item refuses the whole vector, so a caller never gets a partly filled
        // one.
        if (!value[i].is_number() || !exactInteger(value[i])) return std::nullopt;
        out[i] = value[i].get<double>();
    }
    return out;
}

} // namespace

std::string formatNumber(double value) {
    char buf[40];
    // 17 significant digits are enough for a double to read back as exactly the same value. The
    // longest result, with sign, point and exponent, fits well within the buffer.
    std::snprintf(buf, sizeof buf, "%.17g", value);
    return buf;
}

// Splits at every comma and lets parseDouble judge each part, so an empty part fails the whole
// text: "1,,2" and "1," both give nothing. The count is checked once all parts have been read.
std::optional<std::vector<double>> parseNumbers(const std::string &text, std::size_t minCount,
                                                std::size_t maxCount) {
    std::vector<double> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const auto part = std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto value = parseDouble(part);
        if (!value) return std::nullopt;
        out.push_back(*value);
        if (comma == std::string::npos) break;
        // After a trailing comma, start equals the text's length. The next substr is then empty
        // but still valid, and parseDouble refuses it.
        start = comma + 1;
    }
    if (out.size() < minCount || out.size() > maxCount) return std::nullopt;
    return out;
}

std::optional<std::uint32_t> rayFlagsNamed(const std::string &name, std::string *error) {
    if (name == "camera") return LWRT_CAMERA;
    if (name == "shadow") return LWRT_SHADOW;
    if (name == "preview") return LWRT_PREVIEW;
    if (name == "exiting") return LWRT_EXITING;
    if (error) {
        *error = name == "occlusion"
                     ? std::string("the host has no occlusion ray (its access records carry no such bit); ") + RayNames
                     : "'" + name + "' is not a ray: " + RayNames;
    }
    return std::nullopt;
}

// Works from the positions of the first two colons. In "0,1,0:1,0.5,0:Key" they are 5 and 13, so
// the direction is the first 5 characters, the colour the 7 from position 6, and the name the
// rest. Parts left out keep the defaults of CaseLight, and the name stays empty until nameLights
// fills it.
std::optional<CaseLight> parseLightSpec(const std::string &text, std::string &error) {
    CaseLight light;
    const std::size_t first = text.find(':');
    // Without a colon, first is npos and substr takes the whole text as the direction.
    const auto dir = parseNumbers(text.substr(0, first), 3, 3);
    if (!dir) {
        error = "a light's direction must be X,Y,Z, got '" + text.substr(0, first) + "'";
        return std::nullopt;
    }
    light.dir = {(*dir)[0], (*dir)[1], (*dir)[2]};
    if (light.dir == Vec3{0, 0, 0}) {
        error = "a light's direction cannot be 0,0,0 (it points from the sample toward the light)";
        return std::nullopt;
    }
    if (first != std::string::npos) {
        const std::size_t second = text.find(':', first + 1);
        const std::string colorText = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        const auto color = parseNumbers(colorText, 3, 3);
        if (!color) {
            error = "a light's colour must be R,G,B, got '" + colorText + "'";
            return std::nullopt;
        }
        light.color = {(*color)[0], (*color)[1], (*color)[2]};
        // The name runs to the end of the text, so it may contain colons of its own.
        if (second != std::string::npos) light.name = text.substr(second + 1);
    }
    return light;
}

std::optional<CaseEdit> parseEdit(const std::string &text) {
    const std::size_t eq = text.find('=');
    // An empty label is refused, but an empty value is allowed. Since the first '=' splits,
    // "A=B=C" sets A to "B=C".
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    return CaseEdit{text.substr(0, eq), text.substr(eq + 1)};
}

std::optional<CaseConnection> parseConnection(const std::string &text) {
    const auto e = parseEdit(text);
    const auto v = e ? parseNumbers(e->value, 1, 3) : std::nullopt;
    // parseNumbers can only bound the count, so two numbers, which fit neither a single value nor
    // a triple, are turned away here.
    if (!v || v->size() == 2) return std::nullopt;
    return CaseConnection{e->label, *v};
}

void nameLights(std::vector<CaseLight> &lights) {
    // The number is the place in the whole list, named lights included: an unnamed light after one
    // called "Key" becomes "Light2".
    for (std::size_t i = 0; i < lights.size(); ++i)
        if (lights[i].name.empty()) lights[i].name = "Light" + std::to_string(i + 1);
}

std::string plainJsonMessage(const std::string &what) {
    std::string text = what;
    // The bracketed prefix has to go first, because the "parse error" test below looks at the
    // start of what remains. A message without these openings passes through unchanged.
    if (text.starts_with("[json.exception.")) {
        const std::size_t close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    if (text.starts_with("parse error")) {
        const std::size_t colon = text.find(": ");
        if (colon != std::string::npos) text.erase(0, colon + 2);
    }
    return text;
}

// Stops at the first fault, in the order the keys are written, and hands back no partial case.
// Keys that are absent keep the defaults of EvalCase.
std::optional<EvalCase> parseCaseLine(const std::string &line, std::string &error, std::size_t *column) {
    json doc;
    try {
        // parse_error derives from json::exception, so its handler comes first. Only it knows a
        // byte position, which is why column stays untouched for the other exceptions.
        doc = json::parse(line);
    } catch (const json::parse_error &e) {
        // The line is one line of its file: the byte is its column there.
        if (column) *column = e.byte;
        error = "bad JSON: " + plainJsonMessage(e.what());
        return std::nullopt;
    } catch (const json::exception &e) {
        // A number beyond a double's range (1e400).
        error = "bad JSON: " + plainJsonMessage(e.what());
        return std::nullopt;
    }
    if (!doc.is_object()) {
        error = "a case must be a JSON object";
        return std::nullopt;
    }
    EvalCase c;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string &key = it.key();
        const json &value = it.value();
        // Puts the key in front of the message and returns nullopt, so that a branch can report
        // and leave in one statement.
        auto fail = [&](const std::string &what) {
            error = "\"" + key + "\": " + what;
            return std::nullopt;
        };
        if (key == "node") {
            if (!value.is_string()) return fail("expected a node name");
            c.node = value.get<std::string>();
        } else if (key == "set") {
            if (!value.is_object()) return fail("expected an object of control labels");
            for (auto s = value.begin(); s != value.end(); ++s) {
                const auto text = editText(s.value());
                // The hint about 2^53 appears only when the value itself is a whole number out of
                // range. One inside an array gets the plain message, since exactInteger answers
                // true for an array.
                if (!text)
                    return fail("bad value for \"" + s.key() + "\"" +
                                (exactInteger(s.value()) ? "" : " (a whole number must lie within +-2^53)"));
                c.edits.push_back({s.key(), *text});
            }
        } else if (key == "connect") {
            if (!value.is_object()) return fail("expected an object of input names");
            for (auto s = value.begin(); s != value.end(); ++s) {
                CaseConnection conn{s.key(), {}};
                // A whole number beyond 2^53 fails this test and then vec3 too, as it is no array,
                // and so ends in the error below.
                if (s.value().is_number() && exactInteger(s.value())) {
                    conn.value.push_back(s.value().get<double>());
                } else if (const auto v = vec3(s.value())) {
                    conn.value.assign(v->begin(), v->end());
                } else {
                    return fail("\"" + s.key() + "\" needs a number or three numbers");
                }
                c.connections.push_back(std::move(conn));
            }
        } else if (key == "normal" || key == "view" || key == "ambient") {
            const auto v = vec3(value);
            if (!v) return fail("expected three numbers");
            (key == "normal" ? c.normal : key == "view" ? c.view : c.ambient) = *v;
        } else if (key == "lights") {
            if (!value.is_array()) return fail("expected an array of lights");
            for (const auto &l : value) {
                if (!l.is_object()) return fail("each light must be an object");
                CaseLight light;
                // Each test joins a field's name to its expected kind, so an unknown field and a
                // known one of the wrong kind, such as "active": 1, end in the same last branch.
                // "flags" is matched by name alone because it has a message of its own.
                for (auto f = l.begin(); f != l.end(); ++f) {
                    if (f.key() == "name" && f.value().is_string()) {
                        light.name = f.value().get<std::string>();
                        if (light.name.size() > MaxItemNameLength)
                            return fail("a light name " + quotePrefix(light.name) + " is longer than " +
                                        std::to_string(MaxItemNameLength) + " bytes");
                    } else if ((f.key() == "dir" || f.key() == "color") && vec3(f.value())) {
                        (f.key() == "dir" ? light.dir : light.color) = *vec3(f.value());
                    } else if (f.key() == "active" && f.value().is_boolean()) {
                        light.active = f.value().get<bool>();
                    } else if (f.key() == "flags") {
                        if (!f.value().is_number_unsigned() || f.value().get<std::uint64_t>() > UINT32_MAX)
                            return fail("a light's \"flags\" must be a whole number from 0 to 4294967295");
                        light.flags = f.value().get<std::uint32_t>();
                    } else {
                        return fail("bad light field \"" + f.key() + "\"");
                    }
                }
                c.lights.push_back(std::move(light));
            }
        } else if (key == "mode") {
            // Comparing the JSON value directly needs no check of its kind: a number or an array
            // simply differs from both strings.
            if (value == "preview") c.preview = true;
            else if (value == "render") c.preview = false;
            else return fail("expected \"preview\" or \"render\"");
        } else if (key == "time") {
            if (!value.is_number() || !exactInteger(value)) return fail("expected a number");
            c.time = value.get<double>();
        } else if (key == "build") {
            // The unsigned test refuses negative numbers and also fractions such as 5.0, before
            // the value is read for the upper bound.
            if (!value.is_number_unsigned() || value.get<unsigned long long>() > 0xFFF)
                return fail("expected a build number from 0 to 4095");
            c.build = value.get<unsigned>();
        } else if (key == "ray") {
            std::string why;
            // rayFlagsNamed fills why only when it is called with a string, so a value of another
            // kind gets its message on the next line.
            const auto flags = value.is_string() ? rayFlagsNamed(value.get<std::string>(), &why) : std::nullopt;
            if (!flags) return fail(value.is_string() ? why : std::string("expected a ray's name: ") + RayNames);
            c.rayFlags = *flags;
            c.rayGiven = true;
        } else if (key == "modeler") {
            if (!value.is_boolean()) return fail("expected true or false");
            c.modeler = value.get<bool>();
        } else {
            return fail("unknown key");
        }
    }
    // This waits until all keys are read, as "node" may stand anywhere in the object. An empty
    // name counts as missing.
    if (c.node.empty()) {
        error = "\"node\" is missing";
        return std::nullopt;
    }
    nameLights(c.lights);
    return c;
}

namespace {

// "255", "-3", "+0": a whole number written without a point, an exponent or
// a percent sign.
bool writtenWhole(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // One sign at most is skipped, and at least one digit must follow, so "-" alone is not a
    // number.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string briefNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

// A colour written as three whole numbers with one above 1, read as 0-255.
std::optional<std::string> byteColour(const std::string &text, std::string &shown) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    bool above = false;
    std::vector<double> values;
    for (const std::string &part : parts) {
        if (!writtenWhole(part)) return std::nullopt;
        const auto v = parseDouble(part);
        if (!v) return std::nullopt;
        // One value above 1 decides for the whole colour, yet all three are divided: "255,1,0"
        // makes the middle one 1/255, about 0.0039. "1,0,0" has none above 1 and is left as
        // written.
        above = above || *v > 1;
        values.push_back(*v / 255.0);
    }
    if (!above) return std::nullopt;
    std::string out;
    for (double v : values) {
        // The panel gets all 17 digits, while the note gets four: 128 becomes 0.50196078431372548
        // in one and 0.502 in the other.
        out += (out.empty() ? "" : ",") + formatNumber(v);
        shown += (shown.empty() ? "" : ", ") + briefNumber(v);
    }
    return out;
}

} // namespace

// Finds the control the address means, trying an id, then an exact label, then LABEL#N, and uses
// it only to decide on the colour reading. If no control is found, address and value pass through
// unchanged with no error, and NodeSession::edit leaves the answer to editPanelControl.
PreparedEdit prepareEdit(const PanelView &view, const CaseEdit &edit) {
    PreparedEdit out{edit.label, edit.value, "", ""};
    const PanelControlView *control = nullptr;
    if (const auto id = parsePanelControlId(edit.label)) {
        for (const PanelControlView &c : view.controls)
            if (c.id == *id) control = &c;
    } else {
        std::vector<const PanelControlView *> same;
        for (const PanelControlView &c : view.controls)
            if (c.label == edit.label) same.push_back(&c);
        if (same.size() > 1) {
            std::string positions, ids;
            for (std::size_t i = 0; i < same.size(); ++i) {
                // Builds a spoken list: two controls give "A#1 or A#2", three give "A#1, A#2 or
                // A#3".
                const char *joint = i == 0 ? "" : i + 1 == same.size() ? " or " : ", ";
                positions += joint + edit.label + "#" + std::to_string(i + 1);
                ids += joint + formatControlId(same[i]->id);
            }
            out.error = "'" + edit.label + "' is the label of " + std::to_string(same.size()) +
                        " controls on this panel; say which: " + positions + " (by position) or " + ids +
                        " (by control id; qelhost panel lists them)";
            return out;
        }
        if (same.size() == 1) {
            // An exact match wins before any splitting, so a control whose own label ends in
            // something like "#2" can still be reached by it.
            control = same[0];
        } else if (const LabelAddress split = splitLabelAddress(edit.label); split.position > 0) {
            int seen = 0;
            // Counts from 1 in the view's order, the same numbering the refusal above offers. The
            // count moves only on a matching label, because && skips the increment otherwise.
            for (const PanelControlView &c : view.controls)
                if (c.label == split.label && ++seen == split.position) control = &c;
        }
    }
    // Limited to parameters of three values, so three whole numbers typed into another kind of
    // control stay as they are.
    if (control && control->value.type == PanelValueType::Parameter && control->value.count == 3) {
        std::string shown;
        if (const auto colour = byteColour(edit.value, shown)) {
            out.value = *colour;
            out.note = edit.label + "=" + edit.value + ": read as 0-255, as the host's colour fields show " +
                       "colours, so " + shown + " (write a decimal point, e.g. 2.0, for a value beyond 1)";
        }
    }
    return out;
}

} // namespace qelhost
