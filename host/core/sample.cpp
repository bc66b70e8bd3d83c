// The access record's calls, its template, and the simple evaluation's
// illumination.
#include "core/sample.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/traps.h"

namespace qelhost {
namespace {

// The routines in the access record get no context argument, so they find the current sample
// through these three, which SampleScope sets. Being per thread, they let several threads evaluate
// samples at once without mixing them.
thread_local const Illumination *CurrentIllumination = nullptr;
thread_local const LWNodalAccess *CurrentAccess = nullptr;
thread_local LightAnswers *CurrentAnswers = nullptr;

void copy3(double out[3], const Vec3 &v) {
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}

// v scaled to unit length; a zero vector stays zero.
Vec3 unit(const Vec3 &v) {
    const double len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // Written as a negated test so that a NaN length also gives the zero vector.
    if (!(len2 > 0))
        return {0, 0, 0};
    const double inv = 1.0 / std::sqrt(len2);
    return {v[0] * inv, v[1] * inv, v[2] * inv};
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void identity(double m[9]) {
    // Entries 0, 4 and 8 are the diagonal of the 3 by 3 matrix.
    for (int i = 0; i < 9; ++i)
        m[i] = i % 4 == 0 ? 1.0 : 0.0;
}

// The trap of one routine slot of the access record, named by its word.
template <typename Slot> void trapSlot(LWNodalAccess &a, Slot &slot) {
    // The slot's byte offset divided by the pointer size is its word number: with 8-byte pointers,
    // a slot at byte 400 is word 50.
    const auto byte = static_cast<std::size_t>(reinterpret_cast<const char *>(&slot) -
                                               reinterpret_cast<const char *>(&a));
    setTrap(reinterpret_cast<void *&>(slot), "LWNodalAccess", byte / sizeof(void *));
}

LWNodalAccess buildTemplate() {
    // Starts from all zeros, so a field set neither here nor by fillAccessInPlace reads as zero.
    LWNodalAccess a{};
    identity(a.oXfrm);
    identity(a.wXfrm);
    a.subsx = 0.5;
    a.subsy = 0.5;
    a.incomingEta = 1.0;
    a.illuminate = hostIlluminate;
    a.illuminateSample = hostIlluminateSample;
    a.rayCast = hostRayCast;
    a.rayShade = hostRayShade;
    // What this host does not serve: a call is reported by slot.
    trapSlot(a, a.rayTrace);
    trapSlot(a, a.rayTraceMode);
    trapSlot(a, a.randomFloat);
    trapSlot(a, a.illuminateNormal);
    trapSlot(a, a.illuminateSampleNormal);
    trapSlot(a, a.rayTraceData);
    trapSlot(a, a.rayTraceShade);
    trapSlot(a, a.getVal);
    trapSlot(a, a.setVal);
    return a;
}

} // namespace

// A distance is never negative, so -1.0 tells the caller that nothing was hit. The host routines
// below give the same answer outside a SampleScope.
double Illumination::rayCast(const LWNodalAccess &, const double *, const double *) const { return -1.0; }

double Illumination::rayShade(const LWNodalAccess &, const double *, const double *,
                              LWShaderAccess *hit) const {
    // Cleared even without a hit, so the caller never reads what an earlier ray left in the
    // record.
    if (hit)
        *hit = LWShaderAccess{};
    return -1.0;
}

// Builds on the virtual illuminate and treats the light as a single sample: func is called once
// when the light reaches the position and not at all otherwise. The direction is written before
// func sees it.
double Illumination::illuminateSample(const LWNodalAccess &access, LWItemID light,
                                      const double position[3], double direction[3],
                                      LightSampleFunc *func, void *userData) const {
    double color[3] = {0, 0, 0};
    if (!illuminate(access, light, position, direction, color))
        return 0;
    if (func) {
        const double sample[4] = {color[0], color[1], color[2], 1.0};
        func(userData, light, direction, sample);
    }
    return 1;
}

// An item the scene knows by itself comes first; the pseudo-light is tried only when that lookup
// fails. Null means there is no such light.
const SceneLight *SimpleIllumination::lightOf(LWItemID light) const {
    const SceneLight *l = scene_.light(light);
    // The modeling host's nodes see one pseudo-light, item 1: the modeling
    // view's light, played here by the scene's first light.
    if (!l && light == ModelerLight && !scene_.lights().empty())
        l = &scene_.lights().front();
    return l;
}

// The position is ignored, so a light has the same direction and colour everywhere, without
// falloff or shadow. Direction and colour are written only when the answer is 1.
std::int32_t SimpleIllumination::illuminate(const LWNodalAccess &access, LWItemID light,
                                            const double *, double direction[3],
                                            double color[3]) const {
    if (light == LWITEM_RADIOSITY || light == LWITEM_CAUSTICS) {
        const std::optional<Vec3> &c = light == LWITEM_RADIOSITY ? radiosity : caustics;
        if (!c)
            return 0;
        // Indirect light arrives from the side the surface faces.
        const Vec3 n = unit({access.wNorm[0], access.wNorm[1], access.wNorm[2]});
        copy3(direction, {-n[0], -n[1], -n[2]});
        copy3(color, *c);
        return 1;
    }
    const SceneLight *l = lightOf(light);
    if (!l)
        return 0;
    // The scene stores the direction toward the light, while the answer is the way the light
    // travels: {0, 2, 0} becomes {0, 1, 0} here and {0, -1, 0} for the caller.
    const Vec3 toward = unit(l->direction);
    if (toward == Vec3{0, 0, 0})
        return 0; // a light without a direction reaches nothing
    copy3(direction, {-toward[0], -toward[1], -toward[2]});
    copy3(color, {l->color[0] * l->intensity, l->color[1] * l->intensity,
                  l->color[2] * l->intensity});
    return 1;
}

double SimpleIllumination::illuminateSample(const LWNodalAccess &access, LWItemID light,
                                            const double position[3], double direction[3],
                                            LightSampleFunc *func, void *userData) const {
    // The qualified name runs the base version, which hands func a colour already multiplied by
    // the intensity; a plain call would come back here without end.
    if (Illumination::illuminateSample(access, light, position, direction, func, userData) == 0)
        return 0;
    // Radiosity and caustics have no scene light behind them, so they answer 1.0 instead of an
    // intensity.
    const SceneLight *l = light == LWITEM_RADIOSITY || light == LWITEM_CAUSTICS ? nullptr : lightOf(light);
    return l ? l->intensity : 1.0;
}

// A light's kept answer handed to the asking node: the direction and colour
// only when the light reached the position, as the illumination does.
static std::int32_t giveAnswer(const LightAnswers::Answer &a, double direction[3], double color[3]) {
    if (a.reached) {
        std::memcpy(direction, a.direction, sizeof a.direction);
        std::memcpy(color, a.color, sizeof a.color);
    }
    return a.reached;
}

std::int32_t hostIlluminate(LWItemID light, const double position[3], double direction[3],
                            double color[3]) {
    if (!CurrentIllumination || !CurrentAccess || !direction || !color)
        return 0;
    LightAnswers *answers = CurrentAnswers;
    // Without a place to keep answers, or without a position to find them by, the illumination is
    // asked directly.
    if (!answers || !position)
        return CurrentIllumination->illuminate(*CurrentAccess, light, position, direction, color);
    // The same light at the very same position (to the bit) answers as it
    // did the first time.
    for (int i = 0; i < answers->count; ++i) {
        const LightAnswers::Answer &a = answers->answers[i];
        // Comparing bytes makes 0.0 and -0.0 different positions, which costs only another
        // evaluation and never gives a wrong match.
        if (a.light != light || std::memcmp(a.position, position, sizeof a.position) != 0)
            continue;
        return giveAnswer(a, direction, color);
    }
    // When full, nothing is evicted: further lights and positions are worked out on every call.
    if (answers->count == LightAnswers::Capacity)
        return CurrentIllumination->illuminate(*CurrentAccess, light, position, direction, color);
    LightAnswers::Answer &a = answers->answers[answers->count];
    a.light = light;
    std::memcpy(a.position, position, sizeof a.position);
    // A light that does not reach the position is kept too, so it is not asked again. The count
    // goes up only after this call, so an exception here leaves no half-filled answer to be found.
    a.reached = CurrentIllumination->illuminate(*CurrentAccess, light, position, a.direction, a.color);
    ++answers->count;
    return giveAnswer(a, direction, color);
}

// Goes past the kept answers, since func has to be called each time.
double hostIlluminateSample(LWItemID light, const double position[3], double direction[3],
                            LightSampleFunc *func, void *userData) {
    if (!CurrentIllumination || !CurrentAccess || !direction)
        return 0;
    return CurrentIllumination->illuminateSample(*CurrentAccess, light, position, direction, func,
                                                 userData);
}

double hostRayCast(const double origin[3], const double direction[3]) {
    if (!CurrentIllumination || !CurrentAccess || !origin || !direction)
        return -1.0;
    return CurrentIllumination->rayCast(*CurrentAccess, origin, direction);
}

double hostRayShade(const double origin[3], const double direction[3], LWShaderAccess *hit) {
    // Without a record to fill, the caller learns the distance alone.
    if (!hit)
        return hostRayCast(origin, direction);
    // Outside a scope the record is still cleared, as the base rayShade does when nothing is hit.
    if (!CurrentIllumination || !CurrentAccess || !origin || !direction) {
        *hit = LWShaderAccess{};
        return -1.0;
    }
    return CurrentIllumination->rayShade(*CurrentAccess, origin, direction, hit);
}

const LWNodalAccess &accessTemplate() {
    static const LWNodalAccess Template = buildTemplate();
    return Template;
}

// Copies the whole template first, so nothing from the record's earlier use survives.
void fillAccess(LWNodalAccess &a, const SampleSpec &spec) {
    a = accessTemplate();
    fillAccessInPlace(a, spec);
}

// Writes only what changes from sample to sample. The record must have been through fillAccess
// once, because the matrices, the ray routines and the other template values are not set again
// here.
void fillAccessInPlace(LWNodalAccess &a, const SampleSpec &spec) {
    // With unitVectors the caller vouches for unit length and the scaling is skipped. The
    // interpolated and geometric normals are copied as given in either case.
    const Vec3 n = spec.unitVectors ? spec.normal : unit(spec.normal);
    copy3(a.oPos, spec.position);
    copy3(a.wPos, spec.position);
    copy3(a.wNorm, n);
    copy3(a.wNorm0, spec.interpolatedNormal ? *spec.interpolatedNormal : n);
    copy3(a.gNorm, spec.geometricNormal ? *spec.geometricNormal : n);
    copy3(a.raySource, spec.raySource);
    // Runs from the ray's source to the sample. For a sample at the origin seen from {0, 0, -5} it
    // is {0, 0, 5}, giving length 5 and direction {0, 0, 1}; a normal of {0, 0, -1} then has
    // cosine 1.
    const Vec3 d{spec.position[0] - spec.raySource[0], spec.position[1] - spec.raySource[1],
                 spec.position[2] - spec.raySource[2]};
    a.rayLength = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A given direction replaces d here but not in rayLength. If the sample lies on the ray source
    // and no direction is given, the direction and the cosine are zero.
    copy3(a.rayDir, spec.rayDir && spec.unitVectors ? *spec.rayDir : unit(spec.rayDir ? *spec.rayDir : d));
    // The normal against the direction toward the eye: 1 face on.
    a.cosine = -dot(a.wNorm, a.rayDir);
    a.spotSize = spec.spotSize;
    a.bounces = spec.bounces;
    a.objID = spec.object;
    a.polNum = spec.polygon;
    a.ResourceContextIndex = spec.threadIndex;
    a.flags = spec.flags;
    // Set in both cases, because a record filled in place may still carry the previous sample's
    // choice.
    a.illuminate = spec.withIlluminate ? hostIlluminate : nullptr;
}

LWNodalAccess makeAccess(const SampleSpec &spec) {
    LWNodalAccess a;
    fillAccess(a, spec);
    return a;
}

// Turns a ray's hit into the record handed back by rayShade. The direction is not scaled here, so
// it must have unit length for the cosine to be right.
void fillShaderAccess(LWShaderAccess &out, const LWNodalAccess &asking, const double origin[3],
                      const double direction[3], const ShaderHit &hit) {
    out = LWShaderAccess{};
    out.sx = asking.sx;
    out.sy = asking.sy;
    copy3(out.oPos, hit.position);
    copy3(out.wPos, hit.position);
    copy3(out.gNorm, hit.geometricNormal);
    copy3(out.wNorm, hit.shadingNormal);
    copy3(out.wNorm0, hit.shadingNormal);
    for (int i = 0; i < 3; ++i) {
        out.raySource[i] = origin[i];
        out.rayDir[i] = direction[i];
    }
    out.rayLength = hit.distance;
    out.cosine = -dot(direction, out.wNorm);
    identity(out.oXfrm);
    identity(out.wXfrm);
    out.objID = hit.object;
    out.polNum = hit.polygon;
    // The side is judged by the geometric normal, not the shading one. A ray along {0, 0, 1}
    // meeting a normal of {0, 0, 1} comes from behind and sets LWRT_POLYSIDE; a normal of {0, 0,
    // -1} does not.
    out.flags = (hit.doubleSided ? LWRT_DOUBLESIDED : 0u) |
                (dot(out.gNorm, direction) > 0.0 ? LWRT_POLYSIDE : 0u);
    // One deeper than the asking sample, so the depth grows along a chain of rays.
    out.bounces = asking.bounces + 1;
    out.sourceID = asking.objID;
    out.incomingEta = 1.0;
    out.ResourceContextIndex = asking.ResourceContextIndex;
    out.subsx = asking.subsx;
    out.subsy = asking.subsy;
    // These routines work from the thread's current access, not from this record, so they answer
    // for whichever access the innermost SampleScope names.
    out.illuminate = hostIlluminate;
    out.rayCast = hostRayCast;
    out.rayShade = hostRayShade;
    out.illuminateSample = hostIlluminateSample;
}

// Keeps only addresses, so the illumination, the access and the answers must outlive the scope.
// The earlier values are saved so that scopes can nest, as when shading a hit starts another
// evaluation.
SampleScope::SampleScope(const Illumination &illumination, const LWNodalAccess &access, LightAnswers *answers)
    : previousIllumination_(CurrentIllumination), previousAccess_(CurrentAccess),
      previousAnswers_(CurrentAnswers) {
    CurrentIllumination = &illumination;
    CurrentAccess = &access;
    // Kept answers are found by light and position alone, yet may depend on the access, such as
    // its normal for radiosity. They therefore hold for one scope, and a nested scope needs its
    // own LightAnswers.
    if (answers)
        answers->count = 0;
    CurrentAnswers = answers;
}

// Scopes must end on the thread that opened them and in reverse order, or a finished sample would
// become current again.
SampleScope::~SampleScope() {
    CurrentIllumination = previousIllumination_;
    CurrentAccess = previousAccess_;
    CurrentAnswers = previousAnswers_;
}

} // namespace qelhost
