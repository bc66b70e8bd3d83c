// A node's panel as the explorer's JSON, and JSON values as the text an edit
// of the panel emulation takes. The panel is only ever what the panel
// service modelled from the module's own description; nothing here knows a
// node or a control by name.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "panel/panel_service.h"

namespace qelhost::explore {

// One control: identifier, label, kind, the value the get routine answers
// (null when it answers none), the value as the panel shows it, limits,
// choices, divider, layout group, availability and the controls it waits on.
nlohmann::json controlJson(const PanelControlView &control, const PanelModel *model);

// The visible controls in panel order, and the layout groups. Each control
// also carries "address", its label as the command line names it
// ("Linear#2" where two controls share the label "Linear"), and "group", for
// a shared label the word the labels just before it have in common ("NL",
// "NV"), or null.
nlohmann::json panelJson(const PanelView &view, const PanelModel *model);

// The visible control with the identifier ("0x800E"), or null.
const PanelControlView *findControl(const PanelView &view, const std::string &id);

// What an edit of `control` to the JSON `value` is written as in the panel:
// a string is taken as typed there ("35%", "Square", "on"); otherwise the
// value must have the form of the control's kind: [r, g, b] for a colour, a
// number for a percentage (1 = 100%) or a float, a whole number for an
// integer or a choice's index, true or false for a switch. Answers nothing
// and sets `error` when the value has another form.
std::optional<std::string> editText(const PanelControlView &control, const nlohmann::json &value,
                                    std::string &error);

// The longest text a text control takes from a request.
inline constexpr std::size_t MaxControlText = 4096;

} // namespace qelhost::explore
