// Envelope parameters ("LWVParmFuncs 2") and channel groups ("Animation
// Envelopes"): a static value of 1 or 3 channels, each channel optionally
// keyed over time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lwsdk.h"

namespace qelhost {

// One envelope key.
struct EnvKey {
    double time = 0;
    double value = 0;
};

// The value of a channel at `time`: the static value without keys, else
// linear between the keys around `time` and constant outside them. Keys
// are sorted by time.
double envelopeValue(const std::vector<EnvKey> &keys, double staticValue, double time);

// A parameter as the host keeps it; LWVParmID is its address.
struct HostParam {
    std::int32_t type = 0;      // 0x20 percentage, 0x51 colour, ...
    std::int32_t texType = LWVPDT_NOTXTR;
    int count = 1;              // 1 or 3 channels
    double value[3] = {0, 0, 0}; // static values
    std::vector<EnvKey> keys[3]; // per channel; empty without an envelope
    std::string channel;        // set by setup
    std::string plugin;
    LWChanGroupID group = nullptr;
    void *userData = nullptr;
    LWVP_EventFunc *event = nullptr;
    bool isSetUp = false;
    std::int32_t state = 0;
};

// The host record behind a parameter ID (null for null).
HostParam *hostParam(LWVParmID parm);
// Keys channel `channel` of the parameter (sorted on the way in; an empty
// list removes the envelope).
void setParamKeys(LWVParmID parm, int channel, std::vector<EnvKey> keys);
// Parameters made and not yet destroyed, in the whole process.
long liveParamCount();

// The name of a channel group made through "Animation Envelopes" of the
// current host ("" for an unknown group); the host's own accessor, not a
// slot of the record.
const char *groupName(LWChanGroupID group);

// The service records answered for "LWVParmFuncs 2" and "Animation
// Envelopes", traps in the slots not served. getVal always writes three
// values and answers 1.0 (no texture); setVal reads as many values as the
// parameter has channels.
const LWVParmFuncs *vparmFuncs();
const LWEnvelopeFuncs *envelopeFuncs();

// Block identifiers of a parameter's saved form, inside the block its node
// opened: the static values, then an envelope block per keyed channel with
// its channel number and its keys.
inline constexpr std::uint32_t ParamValueBlock = LWID_('V', 'A', 'L', 'U');
inline constexpr std::uint32_t ParamEnvelopeBlock = LWID_('E', 'N', 'V', 'L');
inline constexpr std::uint32_t ParamChannelBlock = LWID_('C', 'H', 'A', 'N');
inline constexpr std::uint32_t ParamKeyBlock = LWID_('K', 'E', 'Y', ' ');

} // namespace qelhost
