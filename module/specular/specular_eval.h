// The specular evaluation routines in their three builds: qel::plain (any
// x86-64), qel::sse41 (compiled for SSE4.1) and qel::avx2 (four lights at a
// time). The builds run the same steps in the same order and give
// bit-identical results; activation installs one of them.
#pragma once

#include "lwsdk.h"
#include "specular/specular_instance.h"

namespace qel {

#define QEL_SPECULAR_BUILD_DECLARATIONS                                                                     \
    bool beginSpecularSample(LWNodalAccess *access, const SpecularInstance *inst, SpecularSample *s);      \
    BlinnGloss blinnGlossAt(LWNodalAccess *access, const SpecularInstance *inst);                          \
    double phongExponentAt(LWNodalAccess *access, const SpecularInstance *inst);                           \
    double cookTorranceRoughness(LWNodalAccess *access, const SpecularInstance *inst);                     \
    void prepareHighlightShape(LWNodalAccess *access, const SpecularInstance *inst, HighlightShape *shape, \
                               const double normalIn[3]);                                                  \
    void evaluateBlinnLW(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);    \
    void evaluatePhongStd(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);   \
    void evaluateCookTorrance(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value); \
    void evaluateBlinnLWEx(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);  \
    void evaluateHairHilight(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);

// beginSpecularSample gathers the sample's inputs; false when the sample
// gets no specular light (shadow ray, no illumination call, Specular 0 or
// less).
namespace plain {
QEL_SPECULAR_BUILD_DECLARATIONS
} // namespace plain
namespace sse41 {
QEL_SPECULAR_BUILD_DECLARATIONS
} // namespace sse41
namespace avx2 {
QEL_SPECULAR_BUILD_DECLARATIONS
} // namespace avx2

#undef QEL_SPECULAR_BUILD_DECLARATIONS

} // namespace qel
