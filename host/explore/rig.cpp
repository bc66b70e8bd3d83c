/*
 * The preview's lights are written out as JSON and changed by JSON edits, with a light's name as
 * the key that ties an edit to it. editRig works on a copy of the list: it applies a reset first,
 * then passes each listed light to editLight, and replaces the caller's list only when everything
 * was accepted. A refused edit therefore leaves the lights as they were and puts the reason in
 * `error`.
 */
#include "explore/rig.h"

#include <cmath>

#include "render/preview.h"

namespace qelhost::explore {
namespace {

using nlohmann::json;

// The largest colour component and intensity an edit takes.
constexpr double MaxColor = 100.0;
// The messages in editLight spell out both limits as 100 and 1000, so a changed limit needs its
// message changed too.
constexpr double MaxIntensity = 1000.0;

const char *kindName(scene::LightKind kind) {
    switch (kind) {
    case scene::LightKind::Distant: return "distant";
    case scene::LightKind::Point: return "point";
    case scene::LightKind::Spot: return "spot";
    }
    return "distant";
}

// On failure `out` may be partly written: [1, 2, "x"] sets two components before it is refused.
// Callers pass a local vector and drop it when this answers false.
bool readVector(const json &value, Vec3 &out) {
    if (!value.is_array() || value.size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!value[i].is_number() || !std::isfinite(value[i].get<double>())) return false;
        out[i] = value[i].get<double>();
    }
    return true;
}

// One light's edit; answers the fault or "".
std::string editLight(scene::LightDesc &light, const json &edit) {
    // Fields are applied one by one, so a fault in a later field leaves earlier ones changed; that
    // does no harm because the light belongs to editRig's copy, which is then discarded.
    for (const auto &[field, value] : edit.items()) {
        if (field == "name") continue;
        if (field == "color") {
            Vec3 c;
            if (!readVector(value, c) || c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] > MaxColor || c[1] > MaxColor ||
                c[2] > MaxColor)
                return "color takes three numbers from 0 to 100";
            light.color = c;
        } else if (field == "intensity") {
            // The range test is negated as a whole so that a NaN, for which every comparison is
            // false, is refused too.
            if (!value.is_number() || !(value.get<double>() >= 0 && value.get<double>() <= MaxIntensity))
                return "intensity takes a number from 0 to 1000";
            light.intensity = value.get<double>();
        } else if (field == "direction") {
            Vec3 d;
            if (!readVector(value, d) || !render::aimPreviewLight(light, d))
                return "direction takes three numbers, not all 0";
        } else if (field == "active") {
            if (!value.is_boolean()) return "active takes true or false";
            light.active = value.get<bool>();
        } else if (field == "kind") {
            // The current kind is accepted, so a light can be sent back just as rigJson wrote it.
            if (value != kindName(light.kind)) return "kind cannot be changed";
        } else {
            return "no field '" + field + "' (fields: color, intensity, direction, active)";
        }
    }
    return "";
}

} // namespace

json rigJson(const std::vector<scene::LightDesc> &lights) {
    json out = json::array();
    for (const scene::LightDesc &l : lights)
        out.push_back({{"name", l.name},
                       {"kind", kindName(l.kind)},
                       {"color", {l.color[0], l.color[1], l.color[2]}},
                       {"intensity", l.intensity},
                       {"direction", {l.direction[0], l.direction[1], l.direction[2]}},
                       {"active", l.active}});
    return {{"lights", out}};
}

// An empty object is a valid edit that changes nothing, as is "reset" with false.
bool editRig(std::vector<scene::LightDesc> &lights, const json &edit, std::string &error) {
    if (!edit.is_object()) {
        error = "the rig edit must be an object with \"lights\" or \"reset\"";
        return false;
    }
    std::vector<scene::LightDesc> next = lights;
    // The first pass settles the reset and refuses unknown keys; the lights wait until after it.
    // Applied in key order, "lights" would come before "reset" and its changes would be wiped out.
    for (const auto &[key, value] : edit.items()) {
        if (key == "reset") {
            if (!value.is_boolean()) {
                error = "reset takes true or false";
                return false;
            }
            if (value.get<bool>()) next = render::previewLights();
        } else if (key != "lights") {
            error = "no field '" + key + "' in a rig edit (fields: lights, reset)";
            return false;
        }
    }
    if (edit.contains("lights")) {
        // `edit` is const, and indexing a const object with a key it lacks is undefined, hence the
        // contains() test before it.
        const json &list = edit["lights"];
        if (!list.is_array()) {
            error = "lights takes a list of lights";
            return false;
        }
        // Entries apply in list order, so when a light is named twice the later entry wins for any
        // field both set. Lights left out keep their values.
        for (std::size_t i = 0; i < list.size(); ++i) {
            const json &one = list[i];
            if (!one.is_object() || !one.contains("name") || !one["name"].is_string()) {
                error = "light " + std::to_string(i + 1) + " of the edit has no name";
                return false;
            }
            const std::string name = one["name"].get<std::string>();
            scene::LightDesc *light = nullptr;
            // The search runs to the end, so among lights of equal name the last is edited. The
            // pointer stays valid because `next` is not resized while it is in use.
            for (scene::LightDesc &l : next)
                if (l.name == name) light = &l;
            if (!light) {
                std::string names;
                for (const scene::LightDesc &l : next) names += (names.empty() ? "" : ", ") + l.name;
                error = "the rig has no light '" + name + "' (lights: " + names + ")";
                return false;
            }
            if (const std::string why = editLight(*light, one); !why.empty()) {
                error = "light '" + name + "': " + why;
                return false;
            }
        }
    }
    lights = std::move(next);
    return true;
}

} // namespace qelhost::explore
