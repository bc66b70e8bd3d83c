// The host's panel service ("LWXPanel") and the panel model behind it.
//
// A module describes each panel as data: a control list, a data description,
// get and set routines and hint lists. The service keeps all of it as a
// host-side model that `qelhost panel` prints, the validator inspects and the
// host's commands edit. Main thread only, like the service itself.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/hint_list.h"
#include "sdk/lwpanel.h"
#include "sdk/lwservices.h"

namespace qelhost {

// What a get routine answers for a control, by its control kind or data type.
enum class PanelValueType {
    Parameter, // an LWVParmID ("color-env", "percent-env", any "-env")
    Text,      // a const char * ("string", "sInfo")
    Integer,   // an int32_t * ("iBoolean", "iChoice", "integer")
    Float,     // a double * ("float")
    Unknown,   // a kind the host cannot read
};
PanelValueType panelValueType(std::string_view kindOrDataType);

// One control with everything its hints said about it.
struct PanelControlModel {
    std::uint32_t id = 0;
    std::string label;
    std::string kind;
    bool removed = false;
    std::optional<double> min, max, step; // from min, max and range hints
    bool hardMin = false, hardMax = false;
    bool hasChoices = false;
    std::vector<std::string> choices;
    bool dividerAfter = false;
    // The left-align hint (XPTAG_LEFT) that lists the control: an index into
    // PanelModel::layouts, -1 for none.
    int layoutGroup = -1;
    // The tracking hint (XPTAG_TRACK): its `on` word, whether dragging the
    // control reports LWXPEVENT_TRACK events (0: tracking off); none when
    // the module gave no such hint.
    std::optional<std::int64_t> setting;
    std::vector<std::uint32_t> enabledBy; // available only while each is not 0
};

struct PanelDataRow {
    std::uint32_t vid = 0;
    std::string name;
    std::string type;
};

struct AppliedHintList {
    std::uint32_t cid = 0; // 0: applied to the panel
    HintListDecode decode;
};

struct PanelModel {
    int number = 0; // 1-based, in order of creation
    std::int32_t kind = 0;
    std::vector<PanelControlModel> controls;
    bool described = false;
    std::vector<PanelDataRow> data;
    LWXPanelGetFunc *get = nullptr;
    LWXPanelSetFunc *set = nullptr;
    LWXPanelChangeNotifyFunc *notify = nullptr;
    // What the change notification answered, in order: a refresh code
    // (LWXPRC_NONE 0, LWXPRC_DFLT 1, ...). The host only records it: it
    // reads every value afresh whenever it shows the panel.
    std::vector<std::int32_t> notifyAnswers;
    std::vector<AppliedHintList> hintLists; // every list applied, in order
    // The control groups of the left-align hints, one per hint, in order.
    std::vector<std::vector<std::uint32_t>> layouts;
    std::map<std::uint32_t, void *> userData; // setData per identifier
    void *viewInst = nullptr;
    bool hasViewInst = false;
    int refreshCount = 0;
    std::vector<std::string> shown; // value texts read by the last refresh
    bool destroyed = false;
    int destroyCount = 0;       // above 1: destroyed more than once
    int callsAfterDestroy = 0;  // service calls that named it after destroy
    std::vector<std::string> faults; // what the module did wrong with it

    const PanelControlModel *control(std::uint32_t id) const;
    const PanelDataRow *dataRow(std::uint32_t vid) const;
};

// The service record the host hands out under "LWXPanel". It serves what a
// view panel's module uses; formGet, formSet, post and open (form panels)
// hold traps. `drawf` points to a record of traps too (named
// "LWXPanel drawf"): the host draws no custom controls, and a module that
// calls a drawing routine is caught by name instead of jumping into nothing.
const LWXPanelFuncs *panelService();

// The parameter service through which "-env" controls are read and set.
void setPanelParameterService(const LWVParmFuncs *parms);

// The model behind a handle the service made (destroyed ones included), or
// null for a handle it never made.
const PanelModel *panelModel(LWXPanelID panel);
// Every panel made since the last reset, in order of creation.
std::vector<LWXPanelID> panelHandles();
// Every fault seen by the service, each naming its panel.
const std::vector<std::string> &panelServiceFaults();
// Forgets every panel and fault; handles made before stay unknown for good.
void resetPanelService();
// Forgets the destroyed panels only, for a host that opens and closes nodes
// for as long as it runs; their handles stay unknown for good, so a call
// that names one is still a fault (of an unknown handle).
void forgetDestroyedPanels();

// A control's value as the get routine answered it.
struct PanelValue {
    PanelValueType type = PanelValueType::Unknown;
    bool present = false;     // false: the get routine answered no value
    LWVParmID parm = nullptr; // Parameter
    int count = 0;            // Parameter: values that count (3 for a colour, else 1; 0 without a service)
    std::array<double, 3> numbers{};
    std::string text;         // Text
    std::int32_t integer = 0; // Integer
    double real = 0.0;        // Float
};

struct PanelControlView {
    std::uint32_t id = 0;
    std::string label;
    std::string kind;
    PanelValue value;
    std::string valueText; // "35%", "0.8, 0.2, 0.1", "180", "on", "(no value)"
    std::optional<double> min, max, step;
    bool hardMin = false, hardMax = false;
    std::vector<std::string> choices;
    bool dividerAfter = false;
    bool inLayout = false;                 // left-aligned by a left-align hint
    std::optional<std::int64_t> setting;   // the tracking hint's `on` word, as in the model
    bool available = true;
    std::vector<std::uint32_t> enabledBy;
    int position = 1; // 1-based among the visible controls of this label
};

struct PanelView {
    bool ok = false;
    std::string error;
    std::vector<PanelControlView> controls; // visible ones, in panel order
};

// The visible controls with their values at `time`.
PanelView viewPanel(LWXPanelID panel, LWTime time = 0.0);
// One line per control, a divider line after the controls that have one:
//   0x8002 "Amount" (percent-env) = 100%  min 0% hard  max 100% hard  tracking off
// with "left-aligned" for a control a left-align hint lists and
// "unavailable" for one its switch disables.
std::string formatPanelView(const PanelView &view);

struct PanelEditOptions {
    LWTime time = 0.0;
    bool allowUnavailable = false; // edit a control its switch has disabled
};

struct PanelEditResult {
    bool ok = false;
    std::string message; // the error, or what was set
    std::string held;    // "held to the hard maximum 100%" when the value given was beyond a limit
};

// Edits the control named by `address` ("Diffuse", "Linear#2" or "0x8015")
// with a value written as text, as a person would in the panel: the value is
// stored, the set routine called and the change notified.
PanelEditResult editPanelControl(LWXPanelID panel, std::string_view address,
                                 std::string_view valueText, const PanelEditOptions &options = {});

} // namespace qelhost
