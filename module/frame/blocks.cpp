// Saved blocks every node family shares: the identifier table a load passes
// to the host, the FILT and FLAG readers and the writers of the save order.
#include "frame/blocks.h"

#include "frame/host_binding.h"
#include "frame/node_common.h"

namespace qel {

// Tokens are what text scene files carry; they need not spell the id
// (CLHL is "High", HAIR is "IOR2").
const LWBlockIdent BlockIdTable[BlockRowCount + 1] = {
    {IdFLAG, "Flag"}, {IdCOLR, "Colr"}, {IdDIFF, "Diff"}, {IdSHRP, "Shrp"},
    {IdSPEC, "Spec"}, {IdGLOS, "Glos"}, {IdRUGH, "Rugh"}, {IdCLHL, "High"},
    {IdIOR1, "IOR1"}, {IdHAIR, "IOR2"}, {IdFILT, "Filt"}, {0, nullptr},
};

bool loadFilterBlock(const LWLoadState *state, LightSelection *sel) {
    if (state == nullptr || state->readStr == nullptr || sel == nullptr) return true;
    // One byte more than the longest accepted text, so a text of exactly the
    // limit arrives whole; the host answers the stored length, so anything
    // longer is recognised and passed over instead of parsed cut short.
    char text[MaxFilterLength + 1];
    text[0] = '\0';
    const std::int32_t length = state->readStr(state->readData, text, MaxFilterLength + 1);
    if (length < 0 || length > MaxFilterLength) return true;
    text[length] = '\0';
    return ParseLightFilter(text, sel) == 0;
}

bool readFlagWord(const LWLoadState *state, std::uint16_t *word) {
    if (state == nullptr || state->readU2 == nullptr || word == nullptr) return false;
    std::uint16_t value = 0;
    if (state->readU2(state->readData, &value, 1) != 1) return false;
    *word = value;
    return true;
}

void saveFlagBlock(const LWSaveState *state, std::uint16_t word) {
    if (state == nullptr) return;
    state->beginBlk(state->writeData, &BlockIdTable[BlockFLAG], 1);
    state->writeU2(state->writeData, &word, 1);
    state->endBlk(state->writeData);
}

void saveFilterBlock(const LWSaveState *state, const LightSelection &sel) {
    if (state == nullptr) return;
    state->beginBlk(state->writeData, &BlockIdTable[BlockFILT], 1);
    state->writeStr(state->writeData, sel.filterText != nullptr ? sel.filterText : "");
    state->endBlk(state->writeData);
}

void saveParamBlock(const LWSaveState *state, BlockRow row, LWVParmID param, NodeInputID input) {
    if (state == nullptr || param == nullptr || Host.vparm == nullptr) return;
    if (row < 0 || row >= BlockRowCount) return;
    // A value driven by a connection is the connection's, not the node's.
    if (inputConnected(input)) return;
    state->beginBlk(state->writeData, &BlockIdTable[row], 0);
    Host.vparm->save(param, state);
    state->endBlk(state->writeData);
}

void saveFloatBlock(const LWSaveState *state, BlockRow row, const double *values, int count) {
    constexpr int MaxValues = 16;
    if (state == nullptr || values == nullptr || count <= 0) return;
    if (row < 0 || row >= BlockRowCount) return;
    if (count > MaxValues) count = MaxValues;
    float narrow[MaxValues];
    for (int i = 0; i < count; ++i) narrow[i] = static_cast<float>(values[i]);
    state->beginBlk(state->writeData, &BlockIdTable[row], 1);
    state->writeFP(state->writeData, narrow, count);
    state->endBlk(state->writeData);
}

bool inputConnected(NodeInputID input) {
    return Host.input != nullptr && inputConnectedVia(Host.input, input);
}

} // namespace qel
