// The specular family's records: one instance record shared by the five
// specular nodes, the per-sample working records and the instance callbacks.
// What tells the models apart is the ModelFlag kept in serverFlags.
#pragma once

#include <cstdint>

#include "frame/node_table.h"
#include "lights/light_selection.h"
#include "lwsdk.h"

namespace qel {

// ModelFlag of each specular node; ServerFlags is LayoutFlag plus one of
// them. The node table holds them.
inline constexpr std::uint32_t PhongStdFlag = modelFlagOf("Qel_PHNG");
inline constexpr std::uint32_t BlinnLWFlag = modelFlagOf("Qel_BLIN");
inline constexpr std::uint32_t CookTorranceFlag = modelFlagOf("Qel_CKTR");
inline constexpr std::uint32_t BlinnLWExFlag = modelFlagOf("Qel_BLIE");
inline constexpr std::uint32_t HairHilightFlag = modelFlagOf("Qel_HAIR");

// Places in modelInput.
enum BlinnExInput : int { InMove, InRotate, InScale, InSplitMove, InSplitThreshold, InUpAxis };
enum HairInput : int { InNLOffset, InNLScale, InNVOffset, InNVScale };

// The per-node record. The evaluation reads its double pairs as aligned
// pairs, so it is allocated on a 16-byte boundary.
struct SpecularInstance {
    double color[3];      // "Color" at the current time (unconnected input only)
    double specular;      // "Specular" at the current time, 0..1
    double glossMap[2];   // Glossiness mapped for the model at the current time
    double modelValue[4]; // IOR, SquareThreshold or the four hair settings
    double highlights;    // "Highlights" at the current time, not limited
    LWXPanelID panel;     // made by the first panel activation
    NodeID node;
    NodeInputID inColor;
    NodeInputID inSpecular;
    NodeInputID inGlossiness;
    NodeInputID inNormal;
    NodeInputID inHighlights;
    NodeInputID modelInput[6]; // model inputs; unused places stay null
    NodeOutputID outColor;
    LWVParmID colorParam;
    LWVParmID specularParam;
    LWVParmID glossinessParam;
    LWVParmID highlightsParam;
    LightSelection lightSel;
    std::int32_t modelSwitch[3]; // UpAxis and Type, or the three hair switches
    std::uint32_t serverFlags;
};

// One sample's shading inputs, gathered once before the light loop.
struct SpecularSample {
    double color[3];    // tint colour
    double specular;    // Specular amount, 0..1
    double normalIn[3]; // shading normal negated
    double highlights;  // tint amount, not limited
    double rayDir[3];   // unit direction from the eye toward the sample
    bool tintOn;        // highlights is not 0
};

// "Blinn LW Ex": the per-sample description of how the half vector is shaped.
struct HighlightShape {
    double splitMove[3];
    double move[3];
    double scaleFactor[2];     // -(1 + Scale.x), -(1 + Scale.y)
    double squareThreshold[2]; // one per tangential axis
    double splitThreshold[2];  // each within -1..1
    double frame[3][3];        // rows (T.x, B.x, N.x), (T.y, B.y, N.y), (T.z, B.z, N.z)
    double rotate;             // radians
    double rotateCos;          // cos(-rotate) and sin(-rotate), once per sample
    double rotateSin;
    int splitOn;
    int scaleOn;
    int moveOn;
    int rotateOn;
};

// Exponent and factor of the Blinn lobe for one Glossiness.
struct BlinnGloss {
    double exponent;
    double factor;
};

// "HairHilight" settings of one sample.
struct HairBand {
    double nlOffset;
    double nlScale;
    double nvOffset;
    double nvScale;
};

// Up vectors of the "UpAxis" choice: X, Y, Z.
inline constexpr double upAxisTable[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
inline constexpr std::int32_t UpAxisCount = 3;

// The row of upAxisTable a stored switch selects. The saved switch word holds
// the value in two bits, so a scene can bring 3 (or the panel anything): values
// past the last row use "Z", values below the first use "X".
inline constexpr std::int32_t upAxisIndex(std::int32_t value) {
    return value < 0 ? 0 : (value >= UpAxisCount ? UpAxisCount - 1 : value);
}

// The switch word of the FLAG block: switch 0 in the two low bits (limited to
// 0..3), switches 1 and 2 as one bit each.
std::uint16_t packSwitchWord(const std::int32_t modelSwitch[3]);
void unpackSwitchWord(std::uint16_t word, std::int32_t modelSwitch[3]);

// Instance and render callbacks of the family.
LWInstance createSpecular(void *priv, void *context, LWError *err);
void destroySpecular(LWInstance inst);
LWError copySpecular(LWInstance to, LWInstance from);
LWError loadSpecular(LWInstance inst, const LWLoadState *state);
LWError saveSpecular(LWInstance inst, const LWSaveState *state);
LWError newTimeSpecular(LWInstance inst, LWFrame frame, LWTime time);
LWError initSpecular(LWInstance inst, std::int32_t mode);
void cleanupSpecular(LWInstance inst);

// The node inputs' event routine: redraws the instance's panel.
std::int32_t specularInputEvent(void *inst, NodeInputID input, std::int32_t event,
                                std::int32_t connectionType);

// The panel's value routines (exposed for the tests).
void *getSpecularValue(void *inst, std::uint32_t vid);
std::int32_t setSpecularValue(void *inst, std::uint32_t vid, void *value);

// Panel control identifiers.
enum SpecularControl : std::uint32_t {
    CtlColor = 0x8001,
    CtlSpecular = 0x8002,
    CtlGlossiness = 0x8003,
    CtlHighlights = 0x8005,
    CtlIOR = 0x800B,
    CtlUpAxis = 0x800C,
    CtlType = 0x800D,
    CtlSquareThreshold = 0x800E,
    CtlNLOffset = 0x800F,
    CtlNLScale = 0x8010,
    CtlNVOffset = 0x8011,
    CtlNVScale = 0x8012,
    CtlUseNV = 0x8013,
    CtlNLLinear = 0x8014,
    CtlNVLinear = 0x8015,
    CtlLightFilter = 0x8018,
};

// The panel description: sixteen controls (ended by cid 0), the matching data
// rows, the hints every panel gets and the hint list of a model.
extern const LWXPanelControl SpecularControls[];
extern const LWXPanelDataDesc SpecularDataDesc[];
const LWXPanelHint *specularCommonHints();
const LWXPanelHint *specularModelHints(std::uint32_t serverFlags);

} // namespace qel
