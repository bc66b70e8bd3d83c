// Shadow rays against a small scene of surfaces laid along each light's ray.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "shadow/shadow_term.h"

namespace qel {
namespace {

// Runs shadowTerm and shadowRayOrigin without a renderer, against fake host callbacks that answer
// from a small in-memory world. A test describes lights, each with the surfaces its shadow ray
// would cross, and points the file-wide world pointer at them before calling shadowTerm. The
// callbacks then supply light directions, flags, exclusions, shadow options and ray hits from that
// world, and the result is compared with 1 for white or 0 for black. A second group of tests swaps
// in callbacks that misbehave, to check that the march along a ray still ends. The pointer must be
// set before the call, because the callbacks read it without a null check.
LWItemID id(std::uintptr_t n) { return reinterpret_cast<LWItemID>(n); }

// Arbitrary distinct numbers turned into ids. They are compared but not dereferenced, so no object
// has to exist behind them.
const LWItemID Self = id(100);    // the shaded object
const LWItemID Caster = id(200);  // casts shadows
const LWItemID Ghost = id(300);   // casts none

// A surface crossed by a light's shadow ray, `along` units from the sample.
struct Surface {
    // Measured from the world's wPos, not from the origin of the current cast, so it stays the
    // same while the march moves forward.
    double along;
    LWItemID item;
    double normal[3];
    std::uint32_t flags;
};

struct FakeLight {
    // Must be unique within a world: lookups return the first light with a matching id.
    LWItemID id;
    double dir[3]; // from the light toward the sample
    std::uint32_t flags = 0;
    bool excluded = false;
    std::vector<Surface> surfaces;
};

// The scene the host callbacks below answer from; the ray queries carry no
// user pointer, so it is reached through a file-wide pointer.
struct FakeWorld {
    double wPos[3] = {0.0, 0.0, 0.0};
    std::vector<FakeLight> lights;
    // Raised by fakeRayShade on each call, so a test can tell a light that was skipped from one
    // whose ray passed through.
    int casts = 0;
};
FakeWorld *world = nullptr;

const FakeLight *lightById(LWItemID light) {
    for (const FakeLight &l : world->lights)
        if (l.id == light) return &l;
    return nullptr;
}

double fakeLightSample(LWItemID light, const double *, double *direction, LightSampleFunc *func,
                       void *userData) {
    // An unknown light returns 0 without calling func, so the sampler's callback gets no direction
    // for it.
    const FakeLight *l = lightById(light);
    if (l == nullptr) return 0.0;
    for (int i = 0; i < 3; ++i) direction[i] = l->dir[i];
    const double white[4] = {1.0, 1.0, 1.0, 1.0};
    return func(userData, light, direction, white) != 0 ? 1.0 : 0.0;
}

// First surface beyond the origin along the ray of the light whose shadow
// ray has this direction, as a ray shade answers it: the distance and the
// hit's shader access record (wPos, gNorm, objID, flags); -1 for no hit.
double fakeRayShade(const double origin[3], const double dir[3], LWShaderAccess *hit) {
    ++world->casts;
    for (const FakeLight &l : world->lights) {
        // The ray is matched to its light by exact comparison with the negated direction, with no
        // tolerance. Two lights sharing a direction would both be answered from the first one's
        // surfaces, so tests that need separate answers give their lights different directions.
        if (-l.dir[0] != dir[0] || -l.dir[1] != dir[1] || -l.dir[2] != dir[2]) continue;
        double start = 0.0;
        // Projects the origin's offset from the sample onto the ray, which gives a distance only
        // because the directions are unit length.
        for (int i = 0; i < 3; ++i) start += (origin[i] - world->wPos[i]) * dir[i];
        const Surface *best = nullptr;
        // The small margin keeps a cast that starts on a surface from finding it again. With
        // surfaces at 1 and 3, a cast from the sample returns the one at 1; a cast from that hit
        // has start = 1, skips it, and returns the one at 3 with distance 2.
        for (const Surface &s : l.surfaces)
            if (s.along > start + 1e-9 && (best == nullptr || s.along < best->along)) best = &s;
        if (best == nullptr) return -1.0;
        for (int i = 0; i < 3; ++i) {
            hit->wPos[i] = world->wPos[i] + best->along * dir[i];
            hit->gNorm[i] = best->normal[i];
        }
        hit->objID = best->item;
        hit->flags = best->flags;
        return best->along - start;
    }
    return -1.0;
}

std::uint32_t fakeLightFlags(LWItemID light) {
    const FakeLight *l = lightById(light);
    return l != nullptr ? l->flags : 0u;
}
std::int32_t fakeExcluded(LWItemID, LWItemID light) {
    const FakeLight *l = lightById(light);
    return l != nullptr && l->excluded ? 1 : 0;
}
// Every id but Ghost casts shadows, and that includes a null id from a hit record nobody filled.
std::uint32_t fakeShadowOpts(LWItemID object) {
    if (object == Ghost) return LWOSHAD_RECEIVE;
    return LWOSHAD_SELF | LWOSHAD_CAST | LWOSHAD_RECEIVE;
}

LWNodalAccess sampleAccess() {
    // Value initialization leaves the callbacks not set here null.
    LWNodalAccess access{};
    access.objID = Self;
    access.rayShade = fakeRayShade;
    access.illuminateSample = fakeLightSample;
    return access;
}

double runShadowTerm(FakeWorld &w, const double normal[3], SelfShadowing self) {
    // The callbacks reach the world through this pointer, so it is set before shadowTerm runs and
    // cleared afterwards. The cast count stays in w for the caller to read.
    world = &w;
    const LWNodalAccess access = sampleAccess();
    const ShadowScene scene{&access, fakeLightFlags, fakeExcluded, fakeShadowOpts};
    std::vector<LWItemID> ids;
    for (const FakeLight &l : w.lights) ids.push_back(l.id);
    const double r = shadowTerm(scene, ids.data(), static_cast<int>(ids.size()), w.wPos, normal,
                                self);
    world = nullptr;
    return r;
}

// The sample's normal is +z. A light overhead shines down (-z); one below
// shines up and lies behind the surface.
constexpr double Up[3] = {0.0, 0.0, 1.0};
// Used as light directions, these are negated to get the shadow ray: an overhead light pointing
// Down gives a ray going up.
constexpr double Down[3] = {0.0, 0.0, -1.0};
constexpr double Sideways[3] = {1.0, 0.0, 0.0};

// A surface facing the sample turns its normal toward it (down, along the
// overhead light's direction); its back face points up.
Surface facing(double along, LWItemID item, std::uint32_t flags = 0) {
    // The overhead light's ray is +z, so this normal gives a dot product of -1 with it: the
    // surface is seen from its front. backFace gives +1.
    return {along, item, {0.0, 0.0, -1.0}, flags};
}
Surface backFace(double along, LWItemID item, std::uint32_t flags = 0) {
    return {along, item, {0.0, 0.0, 1.0}, flags};
}

FakeLight overhead(std::uintptr_t n, std::vector<Surface> surfaces) {
    return {id(n), {Down[0], Down[1], Down[2]}, 0, false, std::move(surfaces)};
}
FakeLight below(std::uintptr_t n, std::vector<Surface> surfaces) {
    return {id(n), {Up[0], Up[1], Up[2]}, 0, false, std::move(surfaces)};
}
// Its direction is perpendicular to the Up normal, so their dot product is exactly 0, the border
// between faced and behind.
FakeLight grazing(std::uintptr_t n, std::vector<Surface> surfaces) {
    return {id(n), {Sideways[0], Sideways[1], Sideways[2]}, 0, false, std::move(surfaces)};
}

struct TermCase {
    std::string name;
    std::vector<FakeLight> lights;
    SelfShadowing self;
    double expected;
};

class ShadowTermCases : public testing::TestWithParam<TermCase> {};

TEST_P(ShadowTermCases, AnswersWhiteUnlessAFacedLightIsBlocked) {
    const TermCase &c = GetParam();
    FakeWorld w;
    w.lights = c.lights;
    // Compared exactly, since the expected answers are precisely 0 or 1 with no partial shadow.
    EXPECT_EQ(runShadowTerm(w, Up, c.self), c.expected);
}

// Takes the light by value and returns the changed copy, so it can wrap overhead() inside a case.
FakeLight flagged(FakeLight l, std::uint32_t flags) {
    l.flags = flags;
    return l;
}
FakeLight excludedLight(FakeLight l) {
    l.excluded = true;
    return l;
}

// Most cases vary one thing from FacingCaster, which is black. The mixed lists check that the
// march goes on past a surface that lets light through: a non-caster, a back face or the object's
// own surface, each followed by a caster that must still block. The names become test names, so
// they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Scenes, ShadowTermCases,
    testing::Values(
        TermCase{"NoLights", {}, SelfShadowing::On, 1.0},
        TermCase{"ClearPath", {overhead(1, {})}, SelfShadowing::On, 1.0},
        TermCase{"FacingCaster", {overhead(1, {facing(2.0, Caster)})}, SelfShadowing::On, 0.0},
        TermCase{"AllLightsBehind",
                 {below(1, {facing(2.0, Caster)}), below(2, {backFace(1.0, Caster)})},
                 SelfShadowing::On, 1.0},
        TermCase{"GrazingLightIsNotFaced", {grazing(1, {facing(2.0, Caster)})},
                 SelfShadowing::On, 1.0},
        TermCase{"NonCasterAlonePasses", {overhead(1, {facing(1.0, Ghost)})}, SelfShadowing::On,
                 1.0},
        TermCase{"NonCasterBeforeCaster",
                 {overhead(1, {facing(1.0, Ghost), facing(3.0, Caster)})}, SelfShadowing::On, 0.0},
        TermCase{"BackFacePasses", {overhead(1, {backFace(1.0, Caster)})}, SelfShadowing::On,
                 1.0},
        TermCase{"DoubleSidedBackFaceBlocks",
                 {overhead(1, {backFace(1.0, Caster, LWRT_DOUBLESIDED)})}, SelfShadowing::On, 0.0},
        TermCase{"BackFaceThenFacingCaster",
                 {overhead(1, {backFace(1.0, Caster), facing(2.0, Caster)})}, SelfShadowing::On,
                 0.0},
        TermCase{"OwnSurfaceBlocksWithSelfShadowing", {overhead(1, {facing(1.0, Self)})},
                 SelfShadowing::On, 0.0},
        TermCase{"OwnSurfaceIgnoredWithoutSelfShadowing",
                 {overhead(1, {facing(1.0, Self), facing(2.0, Self, LWRT_DOUBLESIDED)})},
                 SelfShadowing::Off, 1.0},
        TermCase{"OtherCasterBehindOwnSurfaceStillBlocks",
                 {overhead(1, {facing(1.0, Self), facing(2.0, Caster)})}, SelfShadowing::Off, 0.0},
        TermCase{"NoDiffuseLightIsLeftOut",
                 {flagged(overhead(1, {facing(1.0, Caster)}), LWLFL_NO_DIFFUSE)},
                 SelfShadowing::On, 1.0},
        TermCase{"NoSpecularLightStillCounts",
                 {flagged(overhead(1, {facing(1.0, Caster)}), LWLFL_NO_SPECULAR)},
                 SelfShadowing::On, 0.0},
        TermCase{"ExcludedLightIsLeftOut", {excludedLight(overhead(1, {facing(1.0, Caster)}))},
                 SelfShadowing::On, 1.0},
        TermCase{"BlockedLightAfterClearOne",
                 {below(1, {}), overhead(2, {facing(1.0, Caster)})}, SelfShadowing::On, 0.0}),
    [](const testing::TestParamInfo<TermCase> &info) { return info.param.name; });

TEST(ShadowTerm, EveryLightIsTestedAfterOneIsBlocked) {
    FakeWorld w;
    // The second light is tilted but still faced, since its direction has a dot product of -0.8
    // with Up. Its different direction also keeps its ray away from the first light's caster, so
    // it is clear, and the result must stay 0 regardless.
    w.lights = {overhead(1, {facing(1.0, Caster)}),
                {id(2), {-0.6, 0.0, -0.8}, 0, false, {}}};
    EXPECT_EQ(runShadowTerm(w, Up, SelfShadowing::On), 0.0);
    EXPECT_EQ(w.casts, 2); // one cast per light: the second light was still marched
}

TEST(ShadowTerm, LightsBehindCastNoRay) {
    FakeWorld w;
    w.lights = {below(1, {facing(1.0, Caster)})};
    EXPECT_EQ(runShadowTerm(w, Up, SelfShadowing::On), 1.0);
    // A white result alone could also come from a ray that passed; the zero count shows the light
    // was dropped before any cast.
    EXPECT_EQ(w.casts, 0);
}

TEST(ShadowTerm, ZeroNormalFacesNoLight) {
    FakeWorld w;
    w.lights = {overhead(1, {facing(1.0, Caster)})};
    // A zero vector has a dot product of 0 with any direction, so it is treated like grazing
    // light. The same caster would block under the Up normal.
    const double zero[3] = {0.0, 0.0, 0.0};
    EXPECT_EQ(runShadowTerm(w, zero, SelfShadowing::On), 1.0);
}

// Hosts whose ray casts never run out of surfaces.
double stuckNonCaster(const double origin[3], const double *, LWShaderAccess *hit) {
    // The hit lies at the ray's own origin although the returned distance is 1, so a march that
    // restarts from the hit position makes no progress.
    for (int i = 0; i < 3; ++i) hit->wPos[i] = origin[i];
    hit->objID = Ghost;
    return 1.0;
}
double stuckFacingCaster(const double origin[3], const double *, LWShaderAccess *hit) {
    for (int i = 0; i < 3; ++i) hit->wPos[i] = origin[i];
    hit->objID = Caster;
    // Only z is written; x and y rely on the record having been cleared before the cast.
    hit->gNorm[2] = -1.0;
    return 1.0;
}
double creepingBackFaces(const double origin[3], const double dir[3], LWShaderAccess *hit) {
    // This one does advance, but by a millionth of a unit per cast, so a check for lack of
    // movement may not stop it.
    for (int i = 0; i < 3; ++i) hit->wPos[i] = origin[i] + 1e-6 * dir[i];
    hit->objID = Caster;
    hit->gNorm[2] = 1.0;
    return 1e-6;
}
double notANumber(const double *, const double *, LWShaderAccess *hit) {
    // The record describes a facing caster, which would block if the hit were accepted.
    // Comparisons such as distance < 0 are false for NaN, so that test alone would not recognize
    // it as a miss.
    hit->objID = Caster;
    hit->gNorm[2] = -1.0;
    return std::numeric_limits<double>::quiet_NaN();
}
// A host that answers a hit but fills nothing of the record.
double emptyHit(const double *, const double *, LWShaderAccess *) { return 1.0; }

struct StuckCase {
    const char *name;
    double (*cast)(const double *, const double *, LWShaderAccess *);
    double expected;
};

class ShadowTermStuckHost : public testing::TestWithParam<StuckCase> {};

// The light needs no surfaces because the replaced cast ignores them; it just has to face the
// sample so that a ray is sent. A march without an end would show up as a hang, not as a failed
// comparison.
TEST_P(ShadowTermStuckHost, MarchEndsWithoutHanging) {
    FakeWorld w;
    w.lights = {overhead(1, {})};
    world = &w;
    LWNodalAccess access = sampleAccess();
    access.rayShade = GetParam().cast;
    const ShadowScene scene{&access, fakeLightFlags, fakeExcluded, fakeShadowOpts};
    const LWItemID light = id(1);
    EXPECT_EQ(shadowTerm(scene, &light, 1, w.wPos, Up, SelfShadowing::On), GetParam().expected);
    world = nullptr;
}

// Giving up on a ray counts as unblocked, so these hosts yield white, except SamePointBlocker,
// whose first hit already blocks.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ShadowTermStuckHost,
    testing::Values(StuckCase{"SamePointNonCaster", stuckNonCaster, 1.0},
                    StuckCase{"SamePointBlocker", stuckFacingCaster, 0.0},
                    StuckCase{"EndlessBackFaces", creepingBackFaces, 1.0},
                    StuckCase{"NaNDistance", notANumber, 1.0},
                    // The record starts cleared: no item, no flags, a zero
                    // normal, the ray's own origin.
                    StuckCase{"UnfilledHit", emptyHit, 1.0}),
    [](const testing::TestParamInfo<StuckCase> &info) { return std::string(info.param.name); });

// A host whose sampling call fills no direction leaves the light unfaced.
double silentLightSample(LWItemID, const double *, double *, LightSampleFunc *, void *) { return 0.0; }

TEST(ShadowTerm, LightWithoutDirectionIsSkipped) {
    FakeWorld w;
    // The caster would turn the result black if a ray were cast toward this light.
    w.lights = {overhead(1, {facing(1.0, Caster)})};
    world = &w;
    LWNodalAccess access = sampleAccess();
    access.illuminateSample = silentLightSample;
    const ShadowScene scene{&access, fakeLightFlags, fakeExcluded, fakeShadowOpts};
    const LWItemID light = id(1);
    EXPECT_EQ(shadowTerm(scene, &light, 1, w.wPos, Up, SelfShadowing::On), 1.0);
    EXPECT_EQ(w.casts, 0);
    world = nullptr;
}

TEST(ShadowRayOrigin, PushedAlongTheNormalOnlyWhenAsked) {
    const double wPos[3] = {1.0, 2.0, 3.0};
    const double normal[3] = {0.0, 0.6, 0.8};
    double out[3];
    // With the flag off the position is copied unchanged, so exact comparison is right and the 0.5
    // has no effect.
    shadowRayOrigin(out, wPos, normal, false, 0.5);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], 2.0);
    EXPECT_EQ(out[2], 3.0);
    // The offset is 0.5 times the normal: y becomes 2 + 0.5 * 0.6 = 2.3 and z becomes 3 + 0.5 *
    // 0.8 = 3.4. Those two are compared with a tolerance for rounding, while x has a zero normal
    // component and stays exact.
    shadowRayOrigin(out, wPos, normal, true, 0.5);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_DOUBLE_EQ(out[1], 2.3);
    EXPECT_DOUBLE_EQ(out[2], 3.4);
}

} // namespace
} // namespace qel
