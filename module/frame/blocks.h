// Saved blocks and error texts shared by every node family.
#pragma once

#include <cstdint>

#include "lights/light_selection.h"
#include "lwsdk.h"

namespace qel {

// Rows of BlockIdTable, in table order.
enum BlockRow : int {
    BlockFLAG,
    BlockCOLR,
    BlockDIFF,
    BlockSHRP,
    BlockSPEC,
    BlockGLOS,
    BlockRUGH,
    BlockCLHL,
    BlockIOR1,
    BlockHAIR,
    BlockFILT,
    BlockRowCount
};

// The identifiers every load searches for, ended by a row with id 0.
extern const LWBlockIdent BlockIdTable[BlockRowCount + 1];

inline constexpr std::uint32_t IdFLAG = LWID_('F', 'L', 'A', 'G');
inline constexpr std::uint32_t IdCOLR = LWID_('C', 'O', 'L', 'R');
inline constexpr std::uint32_t IdDIFF = LWID_('D', 'I', 'F', 'F');
inline constexpr std::uint32_t IdSHRP = LWID_('S', 'H', 'R', 'P');
inline constexpr std::uint32_t IdSPEC = LWID_('S', 'P', 'E', 'C');
inline constexpr std::uint32_t IdGLOS = LWID_('G', 'L', 'O', 'S');
inline constexpr std::uint32_t IdRUGH = LWID_('R', 'U', 'G', 'H');
inline constexpr std::uint32_t IdCLHL = LWID_('C', 'L', 'H', 'L');
inline constexpr std::uint32_t IdIOR1 = LWID_('I', 'O', 'R', '1');
inline constexpr std::uint32_t IdHAIR = LWID_('H', 'A', 'I', 'R');
inline constexpr std::uint32_t IdFILT = LWID_('F', 'I', 'L', 'T');

// Failure answers of the instance callbacks.
inline constexpr const char *AllocErr = "alloc Err";
inline constexpr const char *ListErr = "list Err";
inline constexpr const char *CopyErr = "cpy Err";
inline constexpr const char *LoadErr = "load Err";
inline constexpr const char *InitErr = "init Err";

// Inside a FILT block: reads the text and parses it. Answers false only when
// parsing ran out of memory; a text longer than MaxFilterLength, or a failed
// read, leaves the filter as it was.
bool loadFilterBlock(const LWLoadState *state, LightSelection *sel);
// Inside a FLAG block: reads one word; false when none was delivered.
bool readFlagWord(const LWLoadState *state, std::uint16_t *word);

// Writers of the save order.
void saveFlagBlock(const LWSaveState *state, std::uint16_t word);
void saveFilterBlock(const LWSaveState *state, const LightSelection &sel);
// Writes a parameter block unless the parameter is absent or its input is
// connected.
void saveParamBlock(const LWSaveState *state, BlockRow row, LWVParmID param, NodeInputID input);
void saveFloatBlock(const LWSaveState *state, BlockRow row, const double *values, int count);

// True while something is connected to the input (false for a null input).
bool inputConnected(NodeInputID input);

} // namespace qel
