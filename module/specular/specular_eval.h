// The specular evaluation routines in their two builds: qel::plain (any
// x86-64) and qel::sse41 (dot products with the SSE4.1 instruction). Both
// builds run the same steps in the same order and give bit-identical results;
// activation installs one of them. "HairHilight" has the plain build only.
#pragma once

#include "lwsdk.h"
#include "specular/specular_instance.h"

namespace qel {

namespace plain {
// Gathers the sample's inputs; false when the sample gets no specular light
// (shadow ray, no illumination call, Specular 0 or less).
bool beginSpecularSample(LWNodalAccess *access, const SpecularInstance *inst, SpecularSample *s);
BlinnGloss blinnGlossAt(LWNodalAccess *access, const SpecularInstance *inst);
double phongExponentAt(LWNodalAccess *access, const SpecularInstance *inst);
double cookTorranceRoughness(LWNodalAccess *access, const SpecularInstance *inst);
void prepareHighlightShape(LWNodalAccess *access, const SpecularInstance *inst, HighlightShape *shape,
                           const double normalIn[3]);

void evaluateBlinnLW(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);
void evaluatePhongStd(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);
void evaluateCookTorrance(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);
void evaluateBlinnLWEx(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);
void evaluateHairHilight(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);
} // namespace plain

namespace sse41 {
bool beginSpecularSample(LWNodalAccess *access, const SpecularInstance *inst, SpecularSample *s);
BlinnGloss blinnGlossAt(LWNodalAccess *access, const SpecularInstance *inst);
double phongExponentAt(LWNodalAccess *access, const SpecularInstance *inst);
double cookTorranceRoughness(LWNodalAccess *access, const SpecularInstance *inst);
void prepareHighlightShape(LWNodalAccess *access, const SpecularInstance *inst, HighlightShape *shape,
                           const double normalIn[3]);

void evaluateBlinnLW(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);
void evaluatePhongStd(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);
void evaluateCookTorrance(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);
void evaluateBlinnLWEx(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value);
} // namespace sse41

} // namespace qel
