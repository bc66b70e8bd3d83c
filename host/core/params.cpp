// Envelope parameters and channel groups.
#include "core/params.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/host.h"
#include "core/traps.h"

namespace qelhost {
namespace {

// Only create raises this and only destroy lowers it, each for a parameter that really exists. It
// is atomic so that threads making and freeing parameters at once keep the count exact.
std::atomic<long> LiveParams{0};

HostParam *param(LWVParmID parm) { return reinterpret_cast<HostParam *>(parm); }

// Keys sorted by time; keys with a time that is not a number are dropped,
// since they cannot be placed.
void sortKeys(std::vector<EnvKey> &keys) {
    // Must run before the sort: a NaN time compares false with everything, which breaks the
    // ordering that stable_sort and the later binary search rely on.
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [](const EnvKey &k) { return std::isnan(k.time); }),
               keys.end());
    // Stable, so keys sharing a time keep their given order and form a step: with (0, 0), (1, 5),
    // (1, 9), (2, 0) the value climbs to 5 just before time 1 and is 9 at time 1.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const EnvKey &a, const EnvKey &b) { return a.time < b.time; });
}

LWVParmID create(std::int32_t type, std::int32_t texType) {
    // The kind is the high nibble; LWVP_COLOR carries the vector bit too.
    constexpr std::int32_t ColorKind = LWVP_COLOR & 0xF0;
    // Masking drops the low bits: 0x51 gives kind 0x50 and 0x20 stays 0x20.
    const std::int32_t kind = type & 0xF0;
    if (kind != LWVP_FLOAT && kind != LWVP_PERCENT && kind != LWVP_DIST && kind != ColorKind)
        return nullptr;
    auto *p = new HostParam();
    p->type = type;
    p->texType = texType;
    // Fixed here for the parameter's whole life. Everything below uses it as the bound for the
    // 3-element arrays, so it must stay 1 or 3.
    p->count = (kind == ColorKind || (type & LWVPF_VECTOR)) ? 3 : 1;
    LiveParams.fetch_add(1);
    return reinterpret_cast<LWVParmID>(p);
}

// The ID must come from create and is dead afterwards; null is ignored and leaves the count alone.
void destroy(LWVParmID parm) {
    if (!parm)
        return;
    delete param(parm);
    LiveParams.fetch_sub(1);
}

// Both names are copied, so the caller's buffers may go afterwards, and null becomes an empty
// text. The group, event routine and user data are kept as bare pointers, and the texture context
// is ignored.
void setup(LWVParmID parm, const char *channelName, LWChanGroupID group, LWTxtrContextID,
           LWVP_EventFunc *event, const char *pluginName, void *userData) {
    HostParam *p = param(parm);
    if (!p)
        return;
    p->channel = channelName ? channelName : "";
    p->group = group;
    p->event = event;
    p->plugin = pluginName ? pluginName : "";
    p->userData = userData;
    p->isSetUp = true;
}

// Takes over static values, keys and state, while the target keeps its own type and everything
// setup gave it. Only the channel counts have to agree, so a scalar percentage may be copied to a
// scalar distance.
LWError copy(LWVParmID to, LWVParmID from) {
    HostParam *t = param(to);
    const HostParam *f = param(from);
    if (!t || !f)
        return "no parameter to copy";
    if (t->count != f->count)
        return "parameters of different kinds";
    if (t == f)
        return nullptr;
    for (int c = 0; c < 3; ++c) {
        t->value[c] = f->value[c];
        t->keys[c] = f->keys[c];
    }
    t->state = f->state;
    return nullptr;
}

// save picks these entries by index, so the value block must stay first and the envelope block
// second. The zero entry ends the table for findBlk.
const LWBlockIdent ParamBlocks[] = {
    {ParamValueBlock, "Valu"},
    {ParamEnvelopeBlock, "Env"},
    {0, nullptr},
};
const LWBlockIdent EnvelopeBlocks[] = {
    {ParamChannelBlock, "Chan"},
    {ParamKeyBlock, "Key"},
    {0, nullptr},
};

// Reads one envelope block: its channel number and its keys. A block
// without a usable channel number is dropped.
void loadEnvelope(HostParam &p, const LWLoadState *state) {
    // Channel and keys are gathered locally because the channel block may come after the keys. The
    // parameter is touched only once the whole block is read.
    int channel = -1;
    std::vector<EnvKey> keys;
    while (std::uint32_t id = state->findBlk(state->readData, EnvelopeBlocks)) {
        if (id == ParamChannelBlock) {
            std::uint16_t c = 0;
            if (state->readU2(state->readData, &c, 1) == 1)
                channel = c;
        } else if (id == ParamKeyBlock) {
            double tv[2];
            // A key lacking either number is skipped and reading goes on with the next block.
            if (state->readDP(state->readData, tv, 2) == 2)
                keys.push_back({tv[0], tv[1]});
        }
        state->endBlk(state->readData);
    }
    // For a scalar only channel 0 passes. When a channel appears twice, the later block replaces
    // the earlier one.
    if (channel >= 0 && channel < p.count) {
        sortKeys(keys);
        p.keys[channel] = std::move(keys);
    }
}

// Static values are not reset, so without a value block they stay as they were. The state flags
// are not part of the saved form.
LWError load(LWVParmID parm, const LWLoadState *state) {
    HostParam *p = param(parm);
    if (!p || !state)
        return "no parameter or state to load";
    // The saved form is the whole parameter: envelopes absent from it are gone.
    for (auto &keys : p->keys)
        keys.clear();
    while (std::uint32_t id = state->findBlk(state->readData, ParamBlocks)) {
        if (id == ParamValueBlock) {
            double values[3];
            // Only the values really read are taken over; a short read leaves the remaining
            // channels unchanged.
            std::int32_t n = state->readDP(state->readData, values, p->count);
            for (std::int32_t c = 0; c < n && c < p->count; ++c)
                p->value[c] = values[c];
        } else if (id == ParamEnvelopeBlock) {
            loadEnvelope(*p, state);
        }
        state->endBlk(state->readData);
    }
    return nullptr;
}

LWError save(LWVParmID parm, const LWSaveState *state) {
    const HostParam *p = param(parm);
    if (!p || !state)
        return "no parameter or state to save";
    void *w = state->writeData;
    state->beginBlk(w, &ParamBlocks[0], 1);
    state->writeDP(w, p->value, p->count);
    state->endBlk(w);
    for (int c = 0; c < p->count; ++c) {
        // No block is needed for a channel without keys, since load clears all envelopes first.
        if (p->keys[c].empty())
            continue;
        // The last argument is 0 because this block holds further blocks; those that hold plain
        // data pass 1.
        state->beginBlk(w, &ParamBlocks[1], 0);
        const std::uint16_t channel = static_cast<std::uint16_t>(c);
        state->beginBlk(w, &EnvelopeBlocks[0], 1);
        state->writeU2(w, &channel, 1);
        state->endBlk(w);
        for (const EnvKey &key : p->keys[c]) {
            const double tv[2] = {key.time, key.value};
            state->beginBlk(w, &EnvelopeBlocks[1], 1);
            state->writeDP(w, tv, 2);
            state->endBlk(w);
        }
        state->endBlk(w);
    }
    return nullptr;
}

// Three values whatever the kind: a scalar fills the first and zeroes the
// others. The host's parameters have no texture, so the opacity is 1.
double getVal(LWVParmID parm, LWTime time, LWMicropolID, double out[3]) {
    // A scalar of 0.5 without keys gives {0.5, 0, 0} and 1.0; a null parameter gives three zeros
    // and 0.0.
    if (!out)
        return 0.0;
    const HostParam *p = param(parm);
    for (int c = 0; c < 3; ++c)
        out[c] = p && c < p->count ? envelopeValue(p->keys[c], p->value[c], time) : 0.0;
    return p ? 1.0 : 0.0;
}

// Changes the static values only: a keyed channel goes on answering from its keys.
std::int32_t setVal(LWVParmID parm, double values[3]) {
    HostParam *p = param(parm);
    if (!p || !values)
        return 0;
    for (int c = 0; c < p->count; ++c)
        p->value[c] = values[c];
    return p->count;
}

std::int32_t getState(LWVParmID parm) {
    const HostParam *p = param(parm);
    if (!p)
        return 0;
    // The lowest bit is worked out from the keys and whatever setState stored there is ignored. A
    // stored 2 with one keyed channel answers 3; a stored 1 without keys answers 0.
    std::int32_t state = p->state & ~1;
    for (int c = 0; c < p->count; ++c)
        if (!p->keys[c].empty())
            state |= 1;
    return state;
}

void setState(LWVParmID parm, std::int32_t state) {
    if (HostParam *p = param(parm))
        p->state = state;
}

LWVParmFuncs makeVParmFuncs() {
    LWVParmFuncs f;
    // Must come before the assignments, or the traps would replace the served routines.
    fillWithTraps(f, "LWVParmFuncs");
    f.create = create;
    f.destroy = destroy;
    f.setup = setup;
    f.copy = copy;
    f.load = load;
    f.save = save;
    f.getVal = getVal;
    f.setVal = setVal;
    f.getState = getState;
    f.setState = setState;
    return f;
}

LWChanGroupID createGroup(LWChanGroupID parent, const char *name) {
    Host *host = Host::current();
    return host ? host->createGroup(parent, name) : nullptr;
}

void destroyGroup(LWChanGroupID group) {
    if (Host *host = Host::current())
        host->destroyGroup(group);
}

LWEnvelopeFuncs makeEnvelopeFuncs() {
    LWEnvelopeFuncs f;
    fillWithTraps(f, "LWEnvelopeFuncs");
    f.createGroup = createGroup;
    f.destroyGroup = destroyGroup;
    return f;
}

} // namespace

double envelopeValue(const std::vector<EnvKey> &keys, double staticValue, double time) {
    if (keys.empty())
        return staticValue;
    // A time that is not a number has no place between the keys; it takes
    // the first key rather than reading outside them.
    if (std::isnan(time) || time <= keys.front().time)
        return keys.front().value;
    if (time >= keys.back().time)
        return keys.back().value;
    // The two tests above leave a time strictly between the first and last key, so the search
    // finds neither the beginning nor the end, and both neighbours exist.
    auto after = std::upper_bound(keys.begin(), keys.end(), time,
                                  [](double t, const EnvKey &k) { return t < k.time; });
    const EnvKey &k1 = *after;
    const EnvKey &k0 = *(after - 1);
    const double span = k1.time - k0.time;
    if (!(span > 0))
        return k1.value;
    // Between (0, 10) and (2, 20), time 0.5 gives f = 0.25 and the value 12.5.
    const double f = (time - k0.time) / span;
    return k0.value + (k1.value - k0.value) * f;
}

HostParam *hostParam(LWVParmID parm) { return param(parm); }

// A null parameter or a channel out of range is ignored. The static value is kept, so it shows
// again once an empty list removes the envelope.
void setParamKeys(LWVParmID parm, int channel, std::vector<EnvKey> keys) {
    HostParam *p = param(parm);
    if (!p || channel < 0 || channel >= p->count)
        return;
    sortKeys(keys);
    p->keys[channel] = std::move(keys);
}

long liveParamCount() { return LiveParams.load(); }

// The text belongs to the group's record, so the pointer must not be kept beyond the group's life.
const char *groupName(LWChanGroupID group) {
    Host *host = Host::current();
    const ChannelGroup *g = host ? host->group(group) : nullptr;
    return g ? g->name.c_str() : "";
}

const LWVParmFuncs *vparmFuncs() {
    static const LWVParmFuncs funcs = makeVParmFuncs();
    return &funcs;
}

const LWEnvelopeFuncs *envelopeFuncs() {
    static const LWEnvelopeFuncs funcs = makeEnvelopeFuncs();
    return &funcs;
}

} // namespace qelhost
