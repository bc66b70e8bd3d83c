// The diffuse node family ("Lambert", "OrenNayar", "Blinn D"): the instance
// record the three models share, the per-sample working record, the
// instance and render callbacks, the panel's value routines and both builds
// of every evaluation routine.
#pragma once

#include <cstdint>

#include "frame/node_table.h"
#include "lights/light_selection.h"
#include "lwsdk.h"

namespace qel {

// ModelFlag of each diffuse model, next to LayoutFlag in the private word;
// the node table holds them.
inline constexpr std::uint32_t LambertModel = modelFlagOf("Qel_LAMB");
inline constexpr std::uint32_t OrenNayarModel = modelFlagOf("Qel_OREN");
inline constexpr std::uint32_t BlinnDModel = modelFlagOf("Qel_BLID");
inline constexpr std::uint32_t DiffuseModelMask = familyModelMask(NodeRows, NodeFamily::Diffuse);

// Bits of flagWord decided by render init.
inline constexpr std::uint32_t RadiosityActive = 0x8000;
inline constexpr std::uint32_t CausticsActive = 0x10000;

// The host's pseudo-lights for the indirect terms.
inline constexpr std::uintptr_t RadiositySource = 0x21000000u;
inline constexpr std::uintptr_t CausticsSource = 0x22000000u;

// Panel control identifiers. The five switches run from AmbientControl to
// LinearControl in the order of the instance's switch fields.
inline constexpr std::uint32_t ColorControl = 0x8001;
inline constexpr std::uint32_t DiffuseControl = 0x8002;
inline constexpr std::uint32_t SharpnessControl = 0x8003;
inline constexpr std::uint32_t RoughnessControl = 0x8005;
inline constexpr std::uint32_t AmbientControl = 0x8006;
inline constexpr std::uint32_t RadiosityControl = 0x8007;
inline constexpr std::uint32_t CausticsControl = 0x8008;
inline constexpr std::uint32_t IncidenceControl = 0x8009;
inline constexpr std::uint32_t LinearControl = 0x800A;
inline constexpr std::uint32_t FilterControl = 0x8018;

// Default parameter values of a new node.
inline constexpr double DefaultRoughness = 0.35;

// One per placed diffuse node; allocated zero-filled on a 16-byte boundary.
// Evaluation only reads it; everything else runs while it is not evaluated.
struct alignas(16) DiffuseInstance {
    double color[3];        // Color at the current time (newTime), zeroed by init
    double diffuse;         // Diffuse at the current time, in [0, 1]
    double ambientColor[3]; // the scene's ambient colour, fetched while ambientOn
    double sharpExponent;   // 0 for Sharpness 0, else 2^(4 * Sharpness)
    double roughness;       // Roughness in [0, 1]; "OrenNayar" only
    LWXPanelID panel;       // made by the first panel activation
    NodeID node;
    NodeInputID colorInput;
    NodeInputID diffuseInput;
    NodeInputID sharpnessInput;
    NodeInputID normalInput;
    NodeInputID roughnessInput; // "OrenNayar" only
    NodeOutputID colorOutput;
    LWVParmID colorParam;
    LWVParmID diffuseParam;
    LWVParmID sharpnessParam;
    LWVParmID roughnessParam; // "OrenNayar" only
    LightSelection lightSelection;
    std::int32_t ambientOn;
    std::int32_t radiosityOn;
    std::int32_t causticsOn;
    std::int32_t incidence; // 0 = "90", 1 = "180"
    std::int32_t linearOn;
    std::uint32_t flagWord; // LayoutFlag, ModelFlag, RadiosityActive, CausticsActive
};

// The working values of one evaluation, on the evaluating thread's stack.
struct DiffuseSample {
    double color[3];    // surface colour of the sample
    double result[3];   // colour being accumulated
    double normalIn[3]; // the shading normal negated
    double rayDir[3];   // viewing direction toward the sample ("OrenNayar", "Blinn D")
    double diffuse;     // Diffuse of the sample, in [0, 1]
    double sharpExponent;
    std::int32_t sharpOn;
};

// The server name a model's parameters are owned by ("Qel_LAMB", ...).
const char *diffuseServerName(std::uint32_t flagWord);

// Switch field behind a control id from AmbientControl to LinearControl, or
// null for any other id.
std::int32_t *diffuseSwitch(DiffuseInstance *inst, std::uint32_t cid);
// The FLAG word: bit 0 ambientOn ... bit 4 linearOn.
std::uint16_t packDiffuseSwitches(const DiffuseInstance &inst);
void unpackDiffuseSwitches(DiffuseInstance &inst, std::uint16_t word);

// Instance and render callbacks shared by the three models.
LWInstance createDiffuse(void *priv, void *context, LWError *err);
void destroyDiffuse(LWInstance inst);
LWError copyDiffuse(LWInstance to, LWInstance from);
LWError loadDiffuse(LWInstance inst, const LWLoadState *state);
LWError saveDiffuse(LWInstance inst, const LWSaveState *state);
LWError initDiffuse(LWInstance inst, std::int32_t mode);
void cleanupDiffuse(LWInstance inst);
LWError newTimeDiffuse(LWInstance inst, LWFrame frame, LWTime time);
// Registered with every input: a connection made or broken refreshes the panel.
std::int32_t diffuseInputEvent(void *userData, NodeInputID input, std::int32_t event,
                               std::int32_t connectionType);

// Panel value routines.
void *getDiffusePanelValue(void *inst, std::uint32_t vid);
std::int32_t setDiffusePanelValue(void *inst, std::uint32_t vid, void *value);

// The panel description, exposed so the panel can be checked without a host.
extern const LWXPanelControl DiffuseControls[];
extern const LWXPanelDataDesc DiffuseDataDesc[];
extern const LWXPanelHint DiffuseCommonHints[];
// The model's hint list, chosen by the ModelFlag bits of flagWord.
const LWXPanelHint *diffuseModelHints(std::uint32_t flagWord);

// The three builds of the evaluation routines (plain, SSE4.1, AVX2 with
// four lights at a time for "OrenNayar" and "Blinn D"), bit-identical. prepareDiffuseSample answers 1 when
// the sample is to be answered black, 0 when it is to be lit.
#define QEL_DIFFUSE_BUILD_DECLARATIONS                                                                    \
    int prepareDiffuseSample(LWNodalAccess *access, const DiffuseInstance *inst, DiffuseSample *s);     \
    void lambertLights(const DiffuseInstance *inst, DiffuseSample *s, LWNodalAccess *access);           \
    void evaluateLambert(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value); \
    void evaluateOrenNayar(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value); \
    void evaluateBlinnD(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);

namespace plain {
QEL_DIFFUSE_BUILD_DECLARATIONS
} // namespace plain
namespace sse41 {
QEL_DIFFUSE_BUILD_DECLARATIONS
} // namespace sse41
namespace avx2 {
QEL_DIFFUSE_BUILD_DECLARATIONS
} // namespace avx2

#undef QEL_DIFFUSE_BUILD_DECLARATIONS

} // namespace qel
