/*
 * Panel state goes out from here as JSON, and JSON values come back in as the text of a panel
 * edit. On the way out panelJson builds each visible control with controlJson, then adds what
 * depends on its neighbours: an address that tells equal labels apart and a group word. On the way
 * in findControl turns an identifier into a control of the view, and editText checks a value
 * against that control and writes it as text. The functions keep no state between calls; refusals
 * are returned as an empty result, with the reason in `error` where there is one.
 */
#include "explore/panel_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "panel/panel_text.h"

namespace qelhost::explore {
namespace {

using nlohmann::json;

// Null stands for an absent value, for an unknown type, and for a parameter whose count is neither
// 1 nor 3.
json valueJson(const PanelValue &v) {
    if (!v.present) return nullptr;
    switch (v.type) {
    case PanelValueType::Parameter:
        if (v.count == 3) return json::array({v.numbers[0], v.numbers[1], v.numbers[2]});
        if (v.count == 1) return v.numbers[0];
        return nullptr;
    case PanelValueType::Text: return v.text;
    case PanelValueType::Integer: return v.integer;
    case PanelValueType::Float: return v.real;
    case PanelValueType::Unknown: break;
    }
    return nullptr;
}

json optionalNumber(const std::optional<double> &x) { return x ? json(*x) : json(nullptr); }

// A number written so that the panel reads back the same double.
std::string exactText(double x) {
    // Seventeen significant digits tell any two doubles apart; 0.1 comes out as
    // 0.10000000000000001. The longest result, such as -1.7976931348623157e+308, is 24 characters,
    // so 32 bytes hold it with its terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// The type is tested first because get<double>() throws on a value that is not a number, such as a
// string.
bool finiteNumber(const json &value) { return value.is_number() && std::isfinite(value.get<double>()); }

// A whole number of the 32-bit range, as JSON holds it signed or unsigned.
std::optional<std::int32_t> int32Of(const json &value) {
    constexpr auto low = std::numeric_limits<std::int32_t>::min(), high = std::numeric_limits<std::int32_t>::max();
    // Unsigned values must be handled first, since is_number_integer() is true for them as well:
    // read as int64, 18446744073709551615 would turn into -1 and pass the range check below.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(high)) return std::nullopt;
        return static_cast<std::int32_t>(u);
    }
    // A number held as floating point ends here, so 2.0 is refused although its value is whole.
    if (!value.is_number_integer()) return std::nullopt;
    const auto i = value.get<std::int64_t>();
    if (i < low || i > high) return std::nullopt;
    return static_cast<std::int32_t>(i);
}

} // namespace

json controlJson(const PanelControlView &c, const PanelModel *model) {
    json enabledBy = json::array();
    for (std::uint32_t id : c.enabledBy) enabledBy.push_back(formatControlId(id));
    const PanelControlModel *m = model ? model->control(c.id) : nullptr;
    // -1 stands for no layout group, whether the model is null, does not know the control or gives
    // it none; any negative number is sent as null.
    const int group = m ? m->layoutGroup : -1;
    return {
        {"id", formatControlId(c.id)},
        {"label", c.label},
        {"position", c.position},
        {"kind", c.kind},
        {"value", valueJson(c.value)},
        {"text", c.valueText},
        {"editable", c.kind != "sInfo" && c.value.type != PanelValueType::Unknown},
        {"min", optionalNumber(c.min)},
        {"max", optionalNumber(c.max)},
        {"step", optionalNumber(c.step)},
        {"hardMin", c.hardMin},
        {"hardMax", c.hardMax},
        {"choices", c.choices},
        {"dividerAfter", c.dividerAfter},
        {"layoutGroup", group >= 0 ? json(group) : json(nullptr)},
        {"setting", c.setting ? json(*c.setting) : json(nullptr)},
        {"available", c.available},
        {"enabledBy", enabledBy},
    };
}

namespace {

// Splits at spaces only; runs of spaces and spaces at either end yield no empty words.
std::vector<std::string> wordsOf(const std::string &label) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < label.size()) {
        // After the last space find() answers npos, which min() brings down to the label's size;
        // `at` then becomes size + 1 and the loop ends.
        const std::size_t end = std::min(label.find(' ', at), label.size());
        if (end > at) words.push_back(label.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// What tells a control apart from others of its label, as the panel's
// order groups them: the one word that the labels of the two controls just
// before it share and its own label lacks ("NL" for a "Linear" under "NL
// Offset" and "NL Scale"); null when no such word stands out.
json groupOf(const PanelView &view, std::size_t index) {
    const std::string &label = view.controls[index].label;
    std::vector<const std::string *> before;
    // Walks back from the control above `index`, passing over empty labels and those equal to its
    // own, until two are found. The test comes before the decrement, so index 0 visits nothing and
    // the unsigned counter is never used after wrapping.
    for (std::size_t i = index; i-- > 0 && before.size() < 2;) {
        const std::string &other = view.controls[i].label;
        if (!other.empty() && other != label) before.push_back(&other);
    }
    if (before.size() < 2) return nullptr;
    const std::vector<std::string> own = wordsOf(label), second = wordsOf(*before[1]);
    std::vector<std::string> shared;
    // A word must stand in both earlier labels and not in this one, and is taken once even if
    // repeated. Under "NL Key Offset" and "NL Key Scale" both "NL" and "Key" qualify, so no single
    // word stands out and the answer is null.
    for (const std::string &w : wordsOf(*before[0]))
        if (std::find(second.begin(), second.end(), w) != second.end() &&
            std::find(own.begin(), own.end(), w) == own.end() &&
            std::find(shared.begin(), shared.end(), w) == shared.end())
            shared.push_back(w);
    return shared.size() == 1 ? json(shared[0]) : json(nullptr);
}

} // namespace

json panelJson(const PanelView &view, const PanelModel *model) {
    json controls = json::array();
    for (std::size_t i = 0; i < view.controls.size(); ++i) {
        const PanelControlView &c = view.controls[i];
        json control = controlJson(c, model);
        // A label that several controls share gets the address the command
        // line takes (LABEL#N) and, where the panel's order shows one, the
        // group it stands in.
        const bool shared = std::count_if(view.controls.begin(), view.controls.end(), [&](const PanelControlView &o) {
                                return o.label == c.label;
                            }) > 1;
        // The number is the control's own position, the same one controlJson sends as "position",
        // not a count among the equal labels.
        control["address"] = shared ? c.label + "#" + std::to_string(c.position) : c.label;
        // Controls with empty labels count as sharing one, so they get an address such as "#4" but
        // no group.
        control["group"] = shared && !c.label.empty() ? groupOf(view, i) : json(nullptr);
        controls.push_back(std::move(control));
    }
    json layouts = json::array();
    // Without a model "layouts" is still sent, as an empty list.
    if (model)
        for (const std::vector<std::uint32_t> &group : model->layouts) {
            json ids = json::array();
            for (std::uint32_t id : group) ids.push_back(formatControlId(id));
            layouts.push_back(ids);
        }
    return {{"controls", controls}, {"layouts", layouts}};
}

// The pointer leads into `view` and is good only while the view lives and its controls stay
// unchanged. Null covers both an identifier that does not parse and one that no visible control
// has.
const PanelControlView *findControl(const PanelView &view, const std::string &id) {
    const std::optional<std::uint32_t> cid = parsePanelControlId(id);
    if (!cid) return nullptr;
    for (const PanelControlView &c : view.controls)
        if (c.id == *cid) return &c;
    return nullptr;
}

std::optional<std::string> editText(const PanelControlView &c, const json &value, std::string &error) {
    // Sets `error` and returns the empty result, so each failed check below can leave with one
    // return.
    auto refuse = [&](const std::string &expected) -> std::optional<std::string> {
        // Only a plain value is quoted back: a list or object may be nested
        // without end.
        std::string given = value.is_primitive() ? value.dump() : std::string("an ") + value.type_name();
        // Long values are cut to 57 bytes plus "...", which keeps the quoted part at 60.
        if (given.size() > 60) given = given.substr(0, 57) + "...";
        error = "control " + formatControlId(c.id) + " \"" + c.label + "\" (" + c.kind + ") takes " + expected +
                ", not " + given;
        return std::nullopt;
    };
    // A string is taken for any type of control, before the switch, and only its length and NULs
    // are checked here; whether it suits the control is not decided in this function.
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text.size() > MaxControlText)
            return refuse("at most " + std::to_string(MaxControlText) + " bytes of text");
        // JSON can carry a NUL as an escape, and code reading the text as a C string would stop at
        // it.
        if (text.find('\0') != std::string::npos) return refuse("text without NUL characters");
        return text;
    }
    switch (c.value.type) {
    case PanelValueType::Parameter:
        if (c.kind == "color-env" || c.value.count == 3) {
            // The size test must come before the elements are read, because indexing a const JSON
            // array past its end is undefined. [1, 0.5, 0] becomes "1,0.5,0".
            if (!value.is_array() || value.size() != 3 || !finiteNumber(value[0]) || !finiteNumber(value[1]) ||
                !finiteNumber(value[2]))
                return refuse("three numbers [r, g, b]");
            return exactText(value[0].get<double>()) + "," + exactText(value[1].get<double>()) + "," +
                   exactText(value[2].get<double>());
        }
        if (!finiteNumber(value)) return refuse("a number (1 is 100%)");
        return exactText(value.get<double>());
    case PanelValueType::Float:
        if (!finiteNumber(value)) return refuse("a number");
        return exactText(value.get<double>());
    case PanelValueType::Integer: {
        const std::optional<std::int32_t> whole = int32Of(value);
        if (c.kind == "iBoolean") {
            if (value.is_boolean()) return value.get<bool>() ? "on" : "off";
            // A switch also takes the whole numbers 0 and 1; 2 falls through to the refusal, and
            // so does 1.0, which int32Of does not count as whole.
            if (whole && (*whole == 0 || *whole == 1)) return *whole ? "on" : "off";
            return refuse("true or false");
        }
        if (!whole) return refuse(c.kind == "iChoice" ? "a choice's index or label" : "a whole number");
        return std::to_string(*whole);
    }
    // Strings have already returned above, so whatever arrives here for a text control is of
    // another JSON type.
    case PanelValueType::Text: return refuse("a text");
    case PanelValueType::Unknown: break;
    }
    return refuse("no value (the host cannot edit its kind)");
}

} // namespace qelhost::explore
