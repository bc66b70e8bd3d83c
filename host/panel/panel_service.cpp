/*
 * Serves modules a table of panel routines and keeps, for the host, a model of what they ask for.
 * A module goes through create, describe, hint and viewInst; these fill a PanelModel, and bad
 * calls are recorded as faults instead of stopping the host. viewPanel and editPanelControl then
 * work on that model, reaching the module's values through its get and set routines, and parameter
 * values through the parameter service. One shared state owns the models, maps handles to them and
 * gathers the faults. An edit needs a view panel that has been described with both routines and
 * given a view instance.
 */
#include "panel/panel_service.h"

#include "core/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "panel/panel_text.h"
#include "storage/storage.h"
#include "core/traps.h"

namespace qelhost {

namespace {

// Bounds on what the service reads from module memory, so that a list
// missing its end marker is reported instead of read without end.
constexpr std::size_t MaxControls = 1024;
// The scan must meet the end row below this index. A description that fills all 1024 slots is
// reported, but the rows already read stay in the model, unlike an unended control list, which
// makes create fail.
constexpr std::size_t MaxDataRows = 1024;
// The bound is tested before the slot is read, so 255 labels and their null pass, while 256 labels
// are kept and reported without looking at slot 256.
constexpr std::size_t MaxChoices = 256;
// Counts the terminator: a label of 1023 bytes and its 0 is sound, one of 1024 bytes is cut there
// and reported.
constexpr std::size_t MaxLabelBytes = 1024;
constexpr std::size_t MaxTextBytes = 65536;

// Handles are serial tokens, never addresses: a handle stays unknown after
// its panel is forgotten, and a stale one can never alias a newer panel.
constexpr std::uintptr_t HandleBase = 0x50000000u;
// Panel 1 gets 0x50000010 and panel 2 gets 0x50000020; HandleBase itself is never given out
// because numbers start at 1.
constexpr std::uintptr_t HandleStride = 16;

// The state shared by the service routines and the host's functions. `panels` owns the models and
// `byHandle` only borrows them, so both must be changed together. The unique_ptr keeps a model's
// address fixed while the vector grows, which the borrowed pointers depend on.
struct ServiceState {
    std::vector<std::unique_ptr<PanelModel>> panels;
    std::unordered_map<std::uintptr_t, PanelModel *> byHandle;
    int nextNumber = 1; // never reset, so handles are never reused
    // Faults of the whole service in the order they happened; those of a panel appear here with
    // its number and also in the panel's own list.
    std::vector<std::string> faults;
    // Borrowed, not owned. While it is null, parameters can be neither read nor set.
    const LWVParmFuncs *parms = nullptr;
};

// Built on first use, so it is ready even for a call made while other statics are still being
// constructed.
ServiceState &state() {
    static ServiceState s;
    return s;
}

// The longest result, 0x with 16 digits and the terminator, takes 19 of the 24 bytes.
std::string hexWord(std::uintptr_t word) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(word));
    return text;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

void serviceFault(std::string text) { state().faults.push_back(std::move(text)); }

// The shared list takes a prefixed copy first; only then may the text be moved into the panel's
// own list.
void panelFault(PanelModel &m, std::string text) {
    state().faults.push_back("panel " + std::to_string(m.number) + ": " + text);
    m.faults.push_back(std::move(text));
}

LWXPanelID handleOf(int number) {
    return reinterpret_cast<LWXPanelID>(HandleBase +
                                        static_cast<std::uintptr_t>(number) * HandleStride);
}

// Also finds destroyed panels, until they are forgotten or the service is reset, so callers must
// test `destroyed` themselves.
PanelModel *findModel(LWXPanelID panel) {
    const auto it = state().byHandle.find(reinterpret_cast<std::uintptr_t>(panel));
    return it == state().byHandle.end() ? nullptr : it->second;
}

// The model a service call may work on, or null after recording why not.
PanelModel *livePanel(LWXPanelID panel, const char *call) {
    if (panel == nullptr) {
        serviceFault(std::string(call) + " called with a null panel");
        return nullptr;
    }
    PanelModel *m = findModel(panel);
    if (m == nullptr) {
        serviceFault(std::string(call) + " called with unknown panel handle " +
                     hexWord(reinterpret_cast<std::uintptr_t>(panel)));
        return nullptr;
    }
    // The model outlives the destroy call just so this case can be told from an unknown handle and
    // charged to the right panel.
    if (m->destroyed) {
        ++m->callsAfterDestroy;
        panelFault(*m, std::string(call) + " called after destroy");
        return nullptr;
    }
    return m;
}

// Copies at most `bound` bytes and never looks past them. `ended` is false when no 0 was met: with
// a bound of 4, "abc" is ended and "abcd" is not, though its four bytes are still returned.
// Neither pointer may be null.
std::string boundedText(const char *text, std::size_t bound, bool *ended) {
    const std::size_t length = strnlen(text, bound);
    *ended = length < bound;
    return std::string(text, length);
}

// When an id is listed twice the first control answers, as in PanelModel::control. The pointer
// goes into the vector that create fills, so it holds as long as that vector is not resized.
PanelControlModel *mutableControl(PanelModel &m, std::uint32_t id) {
    for (PanelControlModel &c : m.controls)
        if (c.id == id) return &c;
    return nullptr;
}

// --- hints -----------------------------------------------------------------

// The control a hint's word names; 0 names the control the list was applied
// to. Records a fault and answers null when the panel has no such control.
PanelControlModel *hintControl(PanelModel &m, const DecodedHint &hint, LWXPanelHint word,
                               std::uint32_t listCid) {
    // A word of 0 in a list applied with cid 0 leaves no control to fall back on; id stays 0 and
    // the hint is recorded as a fault.
    const std::uint32_t id = word == 0 ? listCid : static_cast<std::uint32_t>(word);
    PanelControlModel *c = id == 0 ? nullptr : mutableControl(m, id);
    if (c == nullptr)
        panelFault(m, std::string(hintTagName(hint.tag)) + " hint names control " +
                          formatControlId(id) + ", which the panel does not have");
    return c;
}

// Replaces any earlier labels. hasChoices is set even when the list word is null, so values then
// show as having no such choice and edits are refused, instead of passing as plain integers.
void applyChoices(PanelModel &m, PanelControlModel &c, LWXPanelHint listWord) {
    const auto *labels = reinterpret_cast<const char *const *>(listWord);
    c.hasChoices = true;
    c.choices.clear();
    if (labels == nullptr) {
        panelFault(m, "choices hint of " + formatControlId(c.id) + " has no label list");
        return;
    }
    for (std::size_t i = 0;; ++i) {
        if (i == MaxChoices) {
            panelFault(m, "choice labels of " + formatControlId(c.id) + " not ended within " +
                              std::to_string(MaxChoices) + " labels");
            return;
        }
        if (labels[i] == nullptr) return;
        bool ended = false;
        // A cut label is still stored, because a choice's value is its position and skipping one
        // would shift those after it.
        c.choices.push_back(boundedText(labels[i], MaxLabelBytes, &ended));
        if (!ended) panelFault(m, "a choice label of " + formatControlId(c.id) + " is not ended");
    }
}

// Turns one decoded hint into changes of the model. Arguments are indexed without a size check, so
// a known hint must arrive with its counted arguments complete. The first switch takes the tags
// whose first argument is not a control; the second takes those where a[0] names one. Later hints
// override field by field: a XPTAG_MIN after a XPTAG_RANGE changes the minimum and leaves maximum
// and step alone.
void applyHint(PanelModel &m, const DecodedHint &hint, std::uint32_t listCid) {
    if (!hint.known) return; // kept raw in the applied list
    const std::vector<LWXPanelHint> &a = hint.args;
    switch (hint.tag) {
    case XPTAG_CHGNOTIFY:
        m.notify = reinterpret_cast<LWXPanelChangeNotifyFunc *>(a[0]);
        return;
    case XPTAG_LEFT: {
        // The group number is the index this list is about to get in `layouts`: the first list is
        // group 0, which is why a group of 0 or more means the control is in a layout.
        const int group = static_cast<int>(m.layouts.size());
        std::vector<std::uint32_t> &ids = m.layouts.emplace_back();
        for (LWXPanelHint word : hint.list)
            if (PanelControlModel *c = hintControl(m, hint, word, listCid)) {
                // A control named by a second list moves to the newer group, but its id also stays
                // in the earlier list.
                c->layoutGroup = group;
                ids.push_back(c->id);
            }
        return;
    }
    default:
        break;
    }
    PanelControlModel *c = hintControl(m, hint, a[0], listCid);
    if (c == nullptr) return;
    switch (hint.tag) {
    case XPTAG_DELETE: c->removed = true; break;
    case XPTAG_MIN: c->min = static_cast<double>(a[1]); break;
    case XPTAG_MAX: c->max = static_cast<double>(a[1]); break;
    case XPTAG_RANGE:
        c->min = static_cast<double>(a[1]);
        c->max = static_cast<double>(a[2]);
        c->step = static_cast<double>(a[3]);
        break;
    case XPTAG_HARDMINMAX:
        // These flags limit nothing by themselves; holdToLimits acts on one only when the matching
        // minimum or maximum has been set as well.
        c->hardMin = a[1] != 0;
        c->hardMax = a[2] != 0;
        break;
    case XPTAG_STRLIST: applyChoices(m, *c, a[1]); break;
    case XPTAG_ENABLE:
        // Here `c` is the controller and the list names its dependents. The link is stored on the
        // dependent, where blockingControl looks for it.
        for (LWXPanelHint word : hint.list) {
            PanelControlModel *dependent = hintControl(m, hint, word, listCid);
            if (dependent == nullptr) continue;
            // A control depending on itself would be unavailable at 0 and could not be edited
            // back, so the link is dropped.
            if (dependent == c) {
                panelFault(m, "control " + formatControlId(c->id) + " is made to depend on itself");
                continue;
            }
            // Repeated hints must not add the controller twice, as the get routine would then be
            // asked for the same value again.
            if (std::find(dependent->enabledBy.begin(), dependent->enabledBy.end(), c->id) ==
                dependent->enabledBy.end())
                dependent->enabledBy.push_back(c->id);
        }
        break;
    case XPTAG_DIVADD: c->dividerAfter = true; break;
    case XPTAG_TRACK: c->setting = static_cast<std::int64_t>(a[1]); break;
    default: break;
    }
}

// --- values ----------------------------------------------------------------

PanelValueType valueTypeOf(const PanelModel &m, const PanelControlModel &c) {
    // The described data type wins over the control's kind, since it tells what the get routine
    // hands over. The kind decides when there is no row or its type is not one panelValueType
    // knows.
    if (const PanelDataRow *row = m.dataRow(c.id)) {
        const PanelValueType t = panelValueType(row->type);
        if (t != PanelValueType::Unknown) return t;
    }
    return panelValueType(c.kind);
}

// Looks at both names, so a control counts as a color or a percentage if either its kind or its
// data row says so.
bool namesEither(const PanelModel &m, const PanelControlModel &c, std::string_view name) {
    const PanelDataRow *row = m.dataRow(c.id);
    return c.kind == name || (row != nullptr && row->type == name);
}

int componentCount(const PanelModel &m, const PanelControlModel &c) {
    return namesEither(m, c, "color-env") ? 3 : 1;
}

// Asks the module's get routine for the value. `present` stays false when there is no routine, no
// instance or a null answer. This runs module code, which may call back into the service, so
// callers should not hold references into the model's lists across it.
PanelValue readValue(PanelModel &m, const PanelControlModel &c, LWTime time) {
    PanelValue v;
    v.type = valueTypeOf(m, c);
    // Tests the flag rather than the pointer, because a module may have set a null instance on
    // purpose.
    if (m.get == nullptr || !m.hasViewInst) return v;
    void *raw = m.get(m.viewInst, c.id);
    if (raw == nullptr) return v;
    v.present = true;
    // What `raw` means depends on the type: for a parameter it is the parameter's own ID, for the
    // others the address of the text or number.
    switch (v.type) {
    case PanelValueType::Parameter:
        v.parm = static_cast<LWVParmID>(raw);
        if (const LWVParmFuncs *parms = state().parms) {
            // Three doubles always come back; the control's kind says how
            // many of them are its value. The answer (the texture's
            // opacity) does not change what the panel shows.
            double out[3] = {0.0, 0.0, 0.0};
            parms->getVal(v.parm, time, nullptr, out);
            v.count = componentCount(m, c);
            // All three doubles are copied, but only the first `count` are the value; for a single
            // number the rest must be ignored.
            std::copy(out, out + 3, v.numbers.begin());
        }
        break;
    case PanelValueType::Text: {
        bool ended = false;
        v.text = boundedText(static_cast<const char *>(raw), MaxTextBytes, &ended);
        if (!ended)
            panelFault(m, "text of control " + formatControlId(c.id) + " is not ended within " +
                              std::to_string(MaxTextBytes) + " bytes");
        break;
    }
    case PanelValueType::Integer: v.integer = *static_cast<const std::int32_t *>(raw); break;
    case PanelValueType::Float: v.real = *static_cast<const double *>(raw); break;
    case PanelValueType::Unknown: break;
    }
    return v;
}

// The wording shown to the user for a value already read. It calls neither the module nor the
// parameter service, so the caller decides when the reading happens.
std::string displayText(const PanelModel &m, const PanelControlModel &c, const PanelValue &v) {
    if (!v.present) return "(no value)";
    switch (v.type) {
    case PanelValueType::Parameter:
        if (v.count == 0) return "(parameter, unread)";
        if (v.count == 3) return formatPanelColor(v.numbers);
        if (namesEither(m, c, "percent-env")) return formatPanelPercent(v.numbers[0]);
        return formatPanelNumber(v.numbers[0]);
    case PanelValueType::Text: return v.text;
    case PanelValueType::Integer:
        // With three labels, 2 shows the third label and 3 shows "3 (no such choice)". Without a
        // choices hint the bare number is shown.
        if (c.kind == "iChoice" && c.hasChoices) {
            if (v.integer >= 0 && static_cast<std::size_t>(v.integer) < c.choices.size())
                return c.choices[static_cast<std::size_t>(v.integer)];
            return std::to_string(v.integer) + " (no such choice)";
        }
        if (c.kind == "iBoolean") {
            if (v.integer == 0) return "off";
            if (v.integer == 1) return "on";
            return std::to_string(v.integer) + " (neither 0 nor 1)";
        }
        return std::to_string(v.integer);
    case PanelValueType::Float: return formatPanelNumber(v.real);
    case PanelValueType::Unknown: break;
    }
    return "(unreadable kind)";
}

// Decides whether a controller enables its dependents. An absent value, an unknown type and a
// parameter with a count of 0 all answer false, so dependents are blocked when the controller
// cannot be read. A color is nonzero if one component is.
bool isNonZero(const PanelValue &v) {
    if (!v.present) return false;
    switch (v.type) {
    case PanelValueType::Parameter:
        return std::any_of(v.numbers.begin(), v.numbers.begin() + v.count,
                           [](double x) { return x != 0.0; });
    case PanelValueType::Text: return !v.text.empty();
    case PanelValueType::Integer: return v.integer != 0;
    case PanelValueType::Float: return v.real != 0.0;
    case PanelValueType::Unknown: break;
    }
    return false;
}

// The first controlling control whose value is 0 now, or 0 when every one
// lets the control be used.
std::uint32_t blockingControl(PanelModel &m, const PanelControlModel &c, LWTime time) {
    // Looks one level up only: a controller that is itself unavailable still enables its
    // dependents if its value is not 0. Returning 0 for "none" is unambiguous because 0 ends a
    // control list and so is no control's id.
    for (std::uint32_t id : c.enabledBy) {
        const PanelControlModel *controller = m.control(id);
        if (controller != nullptr && !isNonZero(readValue(m, *controller, time))) return id;
    }
    return 0;
}

// --- the service record ------------------------------------------------------

LWXPanelID serviceCreate(std::int32_t type, LWXPanelControl *controls) {
    if (type != LWXP_VIEW && type != LWXP_FORM) {
        serviceFault("create called with panel kind " + std::to_string(type) +
                     " (neither view 1 nor form 2)");
        return nullptr;
    }
    if (controls == nullptr) {
        serviceFault("create called with no control list");
        return nullptr;
    }
    auto model = std::make_unique<PanelModel>();
    // The list is measured before anything is stored, so a refused create uses up no panel number
    // and leaves no half-built model.
    std::size_t count = 0;
    while (count < MaxControls && controls[count].cid != 0) ++count;
    if (count == MaxControls) {
        serviceFault("create called with a control list not ended within " +
                     std::to_string(MaxControls) + " controls");
        return nullptr;
    }
    ServiceState &s = state();
    model->number = s.nextNumber++;
    model->kind = type;
    for (std::size_t i = 0; i < count; ++i) {
        PanelControlModel c;
        c.id = controls[i].cid;
        bool ended = true;
        if (controls[i].label != nullptr)
            c.label = boundedText(controls[i].label, MaxLabelBytes, &ended);
        if (!ended) panelFault(*model, "label of control " + formatControlId(c.id) + " is not ended");
        if (controls[i].ctrlclass != nullptr)
            c.kind = boundedText(controls[i].ctrlclass, MaxLabelBytes, &ended);
        else
            panelFault(*model, "control " + formatControlId(c.id) + " has no kind");
        // Must run before the push_back, or the control would find itself. A duplicate is kept in
        // the list, but lookups by id reach the first one.
        if (model->control(c.id) != nullptr)
            panelFault(*model, "control " + formatControlId(c.id) + " is listed twice");
        model->controls.push_back(std::move(c));
    }
    const LWXPanelID handle = handleOf(model->number);
    // The handle is entered while `model` still owns the object; after the move below, model.get()
    // would be null.
    s.byHandle[reinterpret_cast<std::uintptr_t>(handle)] = model.get();
    s.panels.push_back(std::move(model));
    return handle;
}

void serviceDestroy(LWXPanelID panel) {
    if (panel == nullptr) return; // like every destroy, accepts null
    PanelModel *m = findModel(panel);
    if (m == nullptr) {
        serviceFault("destroy called with unknown panel handle " +
                     hexWord(reinterpret_cast<std::uintptr_t>(panel)));
        return;
    }
    // Counted before the test, so the second call already reports "destroyed 2 times".
    ++m->destroyCount;
    if (m->destroyed) {
        panelFault(*m, "destroyed " + std::to_string(m->destroyCount) + " times");
        return;
    }
    // The model stays, marked, so that later calls naming it are caught.
    m->destroyed = true;
}

// A second call replaces the earlier description. The routines are stored and the panel marked as
// described before the null check, so a view panel without a data description can still be read
// and edited by its controls' kinds.
void serviceDescribe(LWXPanelID panel, LWXPanelDataDesc *data, LWXPanelGetFunc *get,
                     LWXPanelSetFunc *set) {
    PanelModel *m = livePanel(panel, "describe");
    if (m == nullptr) return;
    m->described = true;
    m->data.clear();
    m->get = get;
    m->set = set;
    if (m->kind == LWXP_VIEW && (get == nullptr || set == nullptr))
        panelFault(*m, "view panel described without a get or set routine");
    if (data == nullptr) {
        panelFault(*m, "described with no data description");
        return;
    }
    std::size_t i = 0;
    for (; i < MaxDataRows && data[i].vid != 0; ++i) {
        PanelDataRow row;
        row.vid = data[i].vid;
        bool ended = true;
        if (data[i].name != nullptr) row.name = boundedText(data[i].name, MaxLabelBytes, &ended);
        if (data[i].datatype != nullptr)
            row.type = boundedText(data[i].datatype, MaxLabelBytes, &ended);
        else
            panelFault(*m, "data row " + formatControlId(row.vid) + " has no data type");
        if (!ended) panelFault(*m, "text of data row " + formatControlId(row.vid) + " is not ended");
        m->data.push_back(std::move(row));
    }
    if (i == MaxDataRows)
        panelFault(*m, "data description not ended within " + std::to_string(MaxDataRows) + " rows");
    // From here on controls and rows are checked against each other, in both directions; form
    // panels are exempt.
    if (m->kind != LWXP_VIEW) return;
    for (const PanelControlModel &c : m->controls) {
        const PanelDataRow *row = m->dataRow(c.id);
        if (row == nullptr) {
            panelFault(*m, "control " + formatControlId(c.id) + " has no data description row");
            continue;
        }
        const PanelValueType kindType = panelValueType(c.kind);
        const PanelValueType dataType = panelValueType(row->type);
        // Compares value types, not names: "percent-env" against "color-env" passes because both
        // are parameters, while "integer" against "float" is reported. Names of unknown type are
        // left out.
        if (kindType != PanelValueType::Unknown && dataType != PanelValueType::Unknown &&
            kindType != dataType)
            panelFault(*m, "control " + formatControlId(c.id) + " of kind " + quoted(c.kind) +
                               " is described as " + quoted(row->type));
    }
    for (const PanelDataRow &row : m->data)
        if (m->control(row.vid) == nullptr)
            panelFault(*m, "data row " + formatControlId(row.vid) + " names no control");
}

void serviceHint(LWXPanelID panel, std::uint32_t cid, LWXPanelHint *hints) {
    PanelModel *m = livePanel(panel, "hint");
    if (m == nullptr) return;
    // An unknown control drops the whole list, before it is even decoded; cid 0 applies the list
    // to the panel as a whole.
    if (cid != 0 && m->control(cid) == nullptr) {
        panelFault(*m, "hint list applied to control " + formatControlId(cid) +
                           ", which the panel does not have");
        return;
    }
    AppliedHintList applied;
    applied.cid = cid;
    applied.decode = decodeHintList(hints);
    if (!applied.decode.fault.empty()) panelFault(*m, applied.decode.fault);
    // Hints read completely before a fault still count: a host walking the
    // words would have acted on them already.
    for (const DecodedHint &hint : applied.decode.hints) applyHint(*m, hint, cid);
    // Moved only after the loop, which still refers to the hints inside `applied`.
    m->hintLists.push_back(std::move(applied));
}

void *serviceGetData(LWXPanelID panel, std::uint32_t cid) {
    PanelModel *m = livePanel(panel, "getData");
    if (m == nullptr) return nullptr;
    // A null answer can mean that nothing was stored or that null was stored; the module cannot
    // tell them apart.
    const auto it = m->userData.find(cid);
    return it == m->userData.end() ? nullptr : it->second;
}

void serviceSetData(LWXPanelID panel, std::uint32_t cid, void *data) {
    PanelModel *m = livePanel(panel, "setData");
    if (m == nullptr) return;
    // Only recorded: the pointer is stored all the same, and getData with that id gives it back.
    // cid 0 needs no control.
    if (cid != 0 && m->control(cid) == nullptr)
        panelFault(*m, "setData names control " + formatControlId(cid) +
                           ", which the panel does not have");
    m->userData[cid] = data;
}

void serviceViewInst(LWXPanelID panel, void *inst) {
    PanelModel *m = livePanel(panel, "viewInst");
    if (m == nullptr) return;
    if (m->kind != LWXP_VIEW) panelFault(*m, "viewInst called on a form panel");
    // Stored even for a form panel, after the fault. A null instance counts as set, which is why
    // the separate flag exists.
    m->viewInst = inst;
    m->hasViewInst = true;
}

void serviceViewRefresh(LWXPanelID panel) {
    PanelModel *m = livePanel(panel, "viewRefresh");
    if (m == nullptr) return;
    ++m->refreshCount;
    // A redraw reads every shown value again through the get routine.
    std::vector<std::string> shown;
    // If the panel cannot be read yet, the loop is skipped and the empty list below replaces what
    // was shown before.
    if (m->described && m->hasViewInst && m->get != nullptr)
        for (std::size_t i = 0; i < m->controls.size(); ++i) {
            // Copied because readValue runs the module's get routine, and a hint sent from there
            // could change this control's label or choices in the middle of the line.
            const PanelControlModel c = m->controls[i];
            if (c.removed) continue;
            shown.push_back(c.label + " = " + displayText(*m, c, readValue(*m, c, 0.0)));
        }
    m->shown = std::move(shown);
}

// Words of the drawing record `drawf` points to. The host draws no custom
// controls and declares no layout for it: every word is a trap, and 32
// words reach past any routine a module could look for there.
constexpr std::size_t DrawWords = 32;

// The table handed to modules together with the drawing words it points to. `drawf` holds the
// address of this object's own array, so the record must stay where it was built and not be
// copied.
struct ServiceRecord {
    LWXPanelFuncs funcs{};
    void *draw[DrawWords] = {};

    ServiceRecord() {
        // Traps first (the form panel's routines stay trapped), then the
        // data members and the routines served.
        fillWithTraps(funcs, "LWXPanelFuncs");
        fillWithTraps(draw, "LWXPanel drawf");
        funcs.version = 1;
        funcs.drawf = draw;
        funcs.create = serviceCreate;
        funcs.destroy = serviceDestroy;
        funcs.describe = serviceDescribe;
        funcs.hint = serviceHint;
        funcs.getData = serviceGetData;
        funcs.setData = serviceSetData;
        funcs.viewInst = serviceViewInst;
        funcs.viewRefresh = serviceViewRefresh;
    }
};

// --- edits -------------------------------------------------------------------

PanelEditResult failure(std::string message) { return {false, std::move(message), {}}; }

std::string nameOf(const PanelControlModel &c) {
    return c.label.empty() ? "control " + formatControlId(c.id) : quoted(c.label);
}

// The visible control an edit names, or the reason there is none.
const PanelControlModel *resolveAddress(const PanelModel &m, std::string_view address,
                                        std::string *error) {
    // An address that parses as an id is settled here and never tried as a label.
    if (const std::optional<std::uint32_t> id = parsePanelControlId(address)) {
        const PanelControlModel *c = m.control(*id);
        if (c == nullptr)
            *error = "no control " + formatControlId(*id) + " on this panel";
        else if (c->removed)
            *error = "control " + formatControlId(*id) + " " + quoted(c->label) +
                     " is not shown on this panel";
        return c != nullptr && !c->removed ? c : nullptr;
    }
    auto visibleWithLabel = [&](std::string_view label) {
        std::vector<const PanelControlModel *> found;
        for (const PanelControlModel &c : m.controls)
            if (!c.removed && c.label == label) found.push_back(&c);
        return found;
    };
    std::vector<const PanelControlModel *> found = visibleWithLabel(address);
    // A label shared by several controls names the first of them; "#N"
    // reaches the others.
    if (!found.empty()) return found[0];
    const LabelAddress split = splitLabelAddress(address);
    // Reached only when the full address matched no shown label, so a label that happens to end
    // like a position still works. With two shown controls labelled "Scale", position 2 gives
    // found[1] and position 3 gives the "there are only 2" message.
    if (split.position > 0) {
        found = visibleWithLabel(split.label);
        if (!found.empty()) {
            if (static_cast<std::size_t>(split.position) <= found.size())
                return found[static_cast<std::size_t>(split.position) - 1];
            *error = "there " + std::string(found.size() == 1 ? "is" : "are") + " only " +
                     std::to_string(found.size()) + " shown control" +
                     (found.size() == 1 ? "" : "s") + " labelled " + quoted(split.label);
            return nullptr;
        }
    }
    const std::string &label = split.position > 0 ? split.label : std::string(address);
    // Shown controls with either label have already been returned or reported above, so a match
    // here must be a removed one.
    for (const PanelControlModel &c : m.controls)
        if (c.label == address || c.label == label) {
            *error = "control " + quoted(c.label) + " is not shown on this panel";
            return nullptr;
        }
    // Suggestions come from shown, labelled controls only, so that each can be used as an address.
    std::vector<std::string> labels;
    for (const PanelControlModel &c : m.controls)
        if (!c.removed && !c.label.empty()) labels.push_back(c.label);
    *error = "no control labelled " + quoted(address) + " on this panel" + didYouMean(std::string(address), labels);
    return nullptr;
}

// Holds `value` to the control's hard limits; `note` tells what happened.
double holdToLimits(const PanelModel &m, const PanelControlModel &c, double value,
                    std::string *note) {
    auto shownLimit = [&](double limit) {
        return namesEither(m, c, "percent-env") ? formatPanelPercent(limit)
                                                : formatPanelNumber(limit);
    };
    // A limit holds only when it is both set and flagged hard: with a hard minimum of 0, -0.5
    // becomes 0 and the note says so; without the flag -0.5 passes. `note` is left untouched when
    // nothing is held.
    if (c.hardMin && c.min && value < *c.min) {
        *note = " (held to the hard minimum " + shownLimit(*c.min) + ")";
        return *c.min;
    }
    if (c.hardMax && c.max && value > *c.max) {
        *note = " (held to the hard maximum " + shownLimit(*c.max) + ")";
        return *c.max;
    }
    return value;
}

std::string choiceList(const PanelControlModel &c) {
    std::string list;
    for (const std::string &label : c.choices) list += (list.empty() ? "" : ", ") + quoted(label);
    return list.empty() ? "none" : list;
}

} // namespace

// --- public ------------------------------------------------------------------

PanelValueType panelValueType(std::string_view name) {
    constexpr std::string_view env = "-env";
    // The size test is strict, so "percent-env" is a parameter but a bare "-env" is not.
    if (name.size() > env.size() && name.substr(name.size() - env.size()) == env)
        return PanelValueType::Parameter;
    if (name == "string" || name == "sInfo") return PanelValueType::Text;
    if (name == "iBoolean" || name == "iChoice" || name == "integer") return PanelValueType::Integer;
    if (name == "float") return PanelValueType::Float;
    return PanelValueType::Unknown;
}

const PanelControlModel *PanelModel::control(std::uint32_t id) const {
    for (const PanelControlModel &c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

const PanelDataRow *PanelModel::dataRow(std::uint32_t vid) const {
    for (const PanelDataRow &row : data)
        if (row.vid == vid) return &row;
    return nullptr;
}

// Every call gives the same table, so a module may keep the pointer.
const LWXPanelFuncs *panelService() {
    static const ServiceRecord record;
    return &record.funcs;
}

// The table must stay valid while panels are viewed or edited. resetPanelService does not clear
// it, so setting it once is enough.
void setPanelParameterService(const LWVParmFuncs *parms) { state().parms = parms; }

// Also answers for destroyed panels. The pointer ends with the model, at resetPanelService or at
// forgetDestroyedPanels.
const PanelModel *panelModel(LWXPanelID panel) { return findModel(panel); }

// In order of creation, with destroyed panels included until they are forgotten.
std::vector<LWXPanelID> panelHandles() {
    std::vector<LWXPanelID> handles;
    for (const auto &m : state().panels) handles.push_back(handleOf(m->number));
    return handles;
}

const std::vector<std::string> &panelServiceFaults() { return state().faults; }

// Drops live panels too, without calling the module. The numbering goes on, so handles from before
// the reset are reported as unknown.
void resetPanelService() {
    ServiceState &s = state();
    s.panels.clear();
    s.byHandle.clear();
    s.faults.clear();
}

void forgetDestroyedPanels() {
    ServiceState &s = state();
    // The map entries go first: they are found through the numbers in the models, and left behind
    // they would point at freed models. The service's fault list keeps what these panels reported.
    for (const auto &m : s.panels)
        if (m->destroyed) s.byHandle.erase(reinterpret_cast<std::uintptr_t>(handleOf(m->number)));
    std::erase_if(s.panels, [](const std::unique_ptr<PanelModel> &m) { return m->destroyed; });
}

PanelView viewPanel(LWXPanelID panel, LWTime time) {
    PanelView view;
    // Uses findModel rather than livePanel, so that a question from the host is not recorded as a
    // fault of the module.
    PanelModel *m = findModel(panel);
    if (m == nullptr) {
        view.error = "no such panel";
        return view;
    }
    if (m->destroyed) {
        view.error = "panel " + std::to_string(m->number) + " was destroyed";
        return view;
    }
    for (std::size_t i = 0; i < m->controls.size(); ++i) {
        // A copy: the get routine may call back into the service.
        const PanelControlModel c = m->controls[i];
        if (c.removed) continue;
        PanelControlView v;
        v.id = c.id;
        v.label = c.label;
        v.kind = c.kind;
        v.value = readValue(*m, c, time);
        v.valueText = displayText(*m, c, v.value);
        v.min = c.min;
        v.max = c.max;
        v.step = c.step;
        v.hardMin = c.hardMin;
        v.hardMax = c.hardMax;
        v.choices = c.choices;
        v.dividerAfter = c.dividerAfter;
        v.inLayout = c.layoutGroup >= 0;
        v.setting = c.setting;
        v.enabledBy = c.enabledBy;
        v.available = blockingControl(*m, c, time) == 0;
        // Counts the controls already in the view with this label: the first "Scale" gets 1, the
        // second 2. resolveAddress walks the same order and also skips removed controls, so these
        // positions work as addresses.
        v.position = 1 + static_cast<int>(std::count_if(
                             view.controls.begin(), view.controls.end(),
                             [&](const PanelControlView &seen) { return seen.label == c.label; }));
        view.controls.push_back(std::move(v));
    }
    view.ok = true;
    return view;
}

std::string formatPanelView(const PanelView &view) {
    if (!view.ok) return view.error + "\n";
    std::string out;
    for (const PanelControlView &c : view.controls) {
        out += formatControlId(c.id) + " " + quoted(c.label) + " (" + c.kind + ") = " + c.valueText;
        const bool percent = c.kind == "percent-env";
        auto limit = [&](double x) { return percent ? formatPanelPercent(x) : formatPanelNumber(x); };
        if (c.min) out += "  min " + limit(*c.min) + (c.hardMin ? " hard" : "");
        if (c.max) out += "  max " + limit(*c.max) + (c.hardMax ? " hard" : "");
        if (c.step) out += "  step " + formatPanelNumber(*c.step);
        if (!c.choices.empty()) {
            out += "  choices";
            // Gives "choices Red|Green|Blue": a space before the first label and a bar before the
            // others.
            for (std::size_t i = 0; i < c.choices.size(); ++i)
                out += (i == 0 ? " " : "|") + c.choices[i];
        }
        // An unset value prints nothing, so "tracking off" means that a hint set it to 0.
        if (c.setting) out += *c.setting != 0 ? "  tracking on" : "  tracking off";
        if (c.inLayout) out += "  left-aligned";
        if (!c.available) out += "  unavailable";
        out += "\n";
        if (c.dividerAfter) out += "----\n";
    }
    return out;
}

// Checks everything it can before touching the instance, then parses the text, holds it to the
// limits, calls set, tells the notify routine and reads the value back. Failures before the set
// step leave the value as it was.
PanelEditResult editPanelControl(LWXPanelID panel, std::string_view address,
                                 std::string_view valueText, const PanelEditOptions &options) {
    PanelModel *m = findModel(panel);
    if (m == nullptr) return failure("no such panel");
    if (m->destroyed) return failure("panel " + std::to_string(m->number) + " was destroyed");
    if (m->kind != LWXP_VIEW) return failure("only view panels can be edited");
    if (!m->described || m->get == nullptr || m->set == nullptr)
        return failure("the panel has no get and set routines");
    if (!m->hasViewInst) return failure("the panel has no view instance");

    std::string error;
    const PanelControlModel *found = resolveAddress(*m, address, &error);
    if (found == nullptr) return failure(error);
    // A copy: the set and notification routines may call back into the service.
    const PanelControlModel c = *found;
    const std::string name = nameOf(c);

    if (!options.allowUnavailable)
        if (const std::uint32_t blocker = blockingControl(*m, c, options.time)) {
            // Not null, since blockingControl returns only ids it has found on the panel.
            const PanelControlModel *b = m->control(blocker);
            return failure(name + " is unavailable while " + nameOf(*b) + " is 0");
        }
    // Must be tested by kind: the value type of "sInfo" is Text, which the switch below would
    // edit.
    if (c.kind == "sInfo") return failure(name + " is an information line and cannot be edited");
    const PanelValueType type = valueTypeOf(*m, c);
    if (type == PanelValueType::Unknown)
        return failure(name + " is of kind " + quoted(c.kind) + ", which the host cannot edit");

    void *current = m->get(m->viewInst, c.id);
    if (current == nullptr) return failure(name + " has no value now (its input is connected)");

    auto badValue = [&](const std::string &expected) {
        return failure("bad value " + quoted(valueText) + " for " + name + ": expected " + expected);
    };
    std::string note;
    std::int32_t answer = 0;
    switch (type) {
    case PanelValueType::Parameter: {
        const LWVParmFuncs *parms = state().parms;
        if (parms == nullptr) return failure("no parameter service to set " + name);
        const int count = componentCount(*m, c);
        double values[3] = {0.0, 0.0, 0.0};
        if (count == 3) {
            const std::optional<std::array<double, 3>> rgb = parsePanelColor(valueText);
            if (!rgb) return badValue("three components such as 0.8,0.2,0.1");
            std::copy(rgb->begin(), rgb->end(), values);
        } else {
            const std::optional<double> x = parsePanelPercent(valueText);
            if (!x) return badValue("a number or a percentage such as 35%");
            values[0] = *x;
        }
        // Each color component is held on its own. They share one note, so if several are held,
        // the last one's wording remains.
        for (int i = 0; i < count; ++i) values[i] = holdToLimits(*m, c, values[i], &note);
        parms->setVal(static_cast<LWVParmID>(current), values);
        // The parameter is changed; the set routine hears of it as it does
        // after any change the host makes to a parameter itself.
        answer = m->set(m->viewInst, c.id, current);
        break;
    }
    case PanelValueType::Integer: {
        std::int32_t value = 0;
        if (c.kind == "iChoice") {
            // Labels are tried before indexes: with the labels "4" and "2", typing 2 selects index
            // 1.
            const auto label = std::find(c.choices.begin(), c.choices.end(), valueText);
            if (label != c.choices.end()) {
                value = static_cast<std::int32_t>(label - c.choices.begin());
            } else {
                const std::optional<std::int32_t> index = parsePanelInteger(valueText);
                // The range test applies only once a choices hint was seen; before that any whole
                // number goes through.
                if (!index || (c.hasChoices && (*index < 0 || static_cast<std::size_t>(*index) >=
                                                                  c.choices.size())))
                    return failure("no choice " + quoted(valueText) + " for " + name +
                                   "; its choices are " + choiceList(c));
                value = *index;
            }
        } else if (c.kind == "iBoolean") {
            if (valueText == "0" || valueText == "off") value = 0;
            else if (valueText == "1" || valueText == "on") value = 1;
            else return badValue("0 or 1");
        } else {
            const std::optional<std::int32_t> x = parsePanelInteger(valueText);
            if (!x) return badValue("a whole number");
            value = static_cast<std::int32_t>(holdToLimits(*m, c, *x, &note));
        }
        // The instance gets the address of a local, good only during the call, so it has to copy
        // the value.
        answer = m->set(m->viewInst, c.id, &value);
        break;
    }
    case PanelValueType::Float: {
        const std::optional<double> x = parsePanelNumber(valueText);
        if (!x) return badValue("a number");
        double value = holdToLimits(*m, c, *x, &note);
        answer = m->set(m->viewInst, c.id, &value);
        break;
    }
    case PanelValueType::Text: {
        // A private copy, because set wants a writable, 0-ended buffer and a string_view promises
        // neither.
        std::string text(valueText);
        answer = m->set(m->viewInst, c.id, text.data());
        // An instance may keep its old text (a filter past its length limit).
        if (answer != 0) {
            // For text a nonzero answer is not enough; the edit succeeds only if reading back
            // gives exactly what was sent.
            const PanelValue kept = readValue(*m, c, options.time);
            if (kept.text != text)
                return failure("the instance did not take " + quotePrefix(text) + " for " + name + "; it kept " +
                               quotePrefix(kept.text));
        }
        break;
    }
    case PanelValueType::Unknown: break;
    }
    // The refusal shared by all types. It comes before the notification, so the notify routine
    // hears only of edits the instance took.
    if (answer == 0) return failure("the instance did not take " + name + " (set answered 0)");
    if (m->notify != nullptr) {
        // The panel is read afresh whenever it is shown, so the refresh
        // code asks for nothing more; it is kept for the validator.
        const std::int32_t refresh = m->notify(panel, c.id, c.id, LWXPEVENT_VALUE);
        m->notifyAnswers.push_back(refresh);
    }
    // Drops the leading space and bracket and the closing bracket: " (held)" has 7 characters, and
    // substr(2, 4) leaves "held".
    const std::string held = note.empty() ? "" : note.substr(2, note.size() - 3); // " (held ...)"
    // Read again after set and notify, so the message shows what the instance now holds, not what
    // was typed.
    return {true, name + " = " + displayText(*m, c, readValue(*m, c, options.time)) + note, held};
}

} // namespace qelhost
