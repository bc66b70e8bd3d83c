// The preview's light rig (Key, Fill, Rim) as the explorer shows and edits
// it in JSON: name, kind, colour, intensity, the direction the light shines
// and whether it is on. Names and kinds are the rig's own; an edit changes
// the other fields of lights it names.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scene/scene_file.h"

namespace qelhost::explore {

nlohmann::json rigJson(const std::vector<scene::LightDesc> &lights);

// Applies {"lights": [{"name": "Key", "color": [r, g, b], ...}, ...]} to a
// copy of the rig; {"reset": true} gives the preview's own rig. Answers
// false and sets `error` (naming the light and field) when anything in the
// edit is wrong; nothing is applied then.
bool editRig(std::vector<scene::LightDesc> &lights, const nlohmann::json &edit, std::string &error);

} // namespace qelhost::explore
