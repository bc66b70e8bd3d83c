// The kept preview of a node: after each edit the image re-shaded from the
// kept samples equals, bit for bit, the preview rendered whole with the same
// settings; edits and connections re-shade only the ball, a change of the
// lights, size or samples traces again, and the kept samples stay bounded.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/module.h"
#include "render/preview.h"
#include "render/preview_cache.h"
#include "session/session.h"
#include "support/built_module.h"

namespace qelhost::render {
namespace {

class PreviewCacheTest : public BuiltModuleSuite<> {};

// One step of a user's session: what changes, and whether the kept samples
// may serve it (an edit of the node) or must be traced again.
struct Step {
    const char *what;
    std::function<void(NodeSession &, PreviewSettings &)> apply;
    bool traced;
};

Step edit(const char *label, const char *value) {
    return {label, [label, value](NodeSession &s, PreviewSettings &) { s.edit({label, value}); }, false};
}
Step connect(const char *input, std::vector<double> value) {
    return {input, [input, value](NodeSession &s, PreviewSettings &) { s.connect({input, value}); }, false};
}
Step settings(const char *what, std::function<void(PreviewSettings &)> change) {
    return {what, [change](NodeSession &, PreviewSettings &p) { change(p); }, true};
}

bool sameBits(const Image &a, const Image &b) {
    return a.width == b.width && a.height == b.height && a.rgb.size() == b.rgb.size() &&
           std::memcmp(a.rgb.data(), b.rgb.data(), a.rgb.size() * sizeof(float)) == 0;
}

struct Walk {
    const char *node;
    std::vector<Step> steps;
};

TEST_F(PreviewCacheTest, EveryEditGivesTheWholeRendersImage) {
    const Step dimKey = settings("Key dimmer", [](PreviewSettings &p) { p.lights[0].intensity *= 0.5; });
    const Step turnFill = settings("Fill turned", [](PreviewSettings &p) {
        ASSERT_TRUE(aimPreviewLight(p.lights[1], {-1.0, -0.5, 0.5}));
    });
    const Step rimOff = settings("Rim off", [](PreviewSettings &p) { p.lights[2].active = false; });
    const Step larger = settings("size 40", [](PreviewSettings &p) { p.size = 40; });
    const Step moreSamples = settings("3 samples", [](PreviewSettings &p) { p.samplesPerPixel = 3; });
    const std::vector<Walk> walks = {
        {"Lambert",
         {edit("Diffuse", "50%"), edit("Color", "0.9,0.3,0.1"), dimKey, edit("Sharpness", "40%"),
          connect("Diffuse", {0.25}), larger, edit("Incidence", "180"), edit("LightFilter", "Key")}},
        {"OrenNayar", {edit("Roughness", "90%"), turnFill, edit("Roughness", "10%"), connect("Color", {0.2, 0.8, 0.4})}},
        {"Blinn LW",
         {edit("Glossiness", "60%"), edit("Color", "1,0.5,0"), edit("Highlights", "100%"), rimOff,
          edit("Glossiness", "5%"), moreSamples, connect("Specular", {0.5})}},
        {"Blinn LW Ex",
         {edit("Type", "Square"), edit("SquareThreshold", "0.2"), connect("Scale", {1.0, 0.0, 0.0}), larger,
          edit("UpAxis", "X")}},
        {"CookTorrance", {edit("IOR", "1.5"), edit("Glossiness", "70%"), dimKey, edit("LightFilter", "!Fill")}},
        {"HairHilight", {edit("NL Offset", "0.5"), edit("Use NV", "off"), turnFill, edit("NL Scale", "0.1")}},
        {"Shadow", {edit("LightFilter", "Key"), edit("LightFilter", "Rim;Fill"), turnFill, edit("LightFilter", "*")}},
    };
    for (const Walk &walk : walks) {
        NodeSession session(*module, walk.node, SessionOptions{});
        PreviewSettings preview;
        preview.size = 32;
        preview.samplesPerPixel = 2;
        preview.threads = 2;
        PreviewCache cache;
        RenderStats stats;
        ASSERT_TRUE(sameBits(cache.render(session, preview, &stats), renderPreview(session, preview)))
            << walk.node << " first";
        EXPECT_GT(stats.primaryRays, 0u);
        for (const Step &step : walk.steps) {
            step.apply(session, preview);
            const Image kept = cache.render(session, preview, &stats);
            const Image whole = renderPreview(session, preview);
            EXPECT_TRUE(sameBits(kept, whole)) << walk.node << " after " << step.what;
            if (step.traced) {
                EXPECT_GT(stats.primaryRays, 0u) << walk.node << " after " << step.what;
            } else {
                EXPECT_EQ(stats.primaryRays, 0u) << walk.node << " after " << step.what << ": traced again";
                // The lights' shadow rays at the ball were kept.
                EXPECT_EQ(stats.shadowTests, 0u) << walk.node << " after " << step.what;
            }
            EXPECT_GT(cache.bytes(), 0u);
        }
    }
}

// The Shadow node casts rays of its own at the kept samples, and a preview
// light that casts no shadow starts to: both show in the kept image.
TEST_F(PreviewCacheTest, ShadowsFollowTheLights) {
    NodeSession session(*module, "Shadow", SessionOptions{});
    PreviewSettings preview;
    preview.size = 32;
    preview.samplesPerPixel = 1;
    PreviewCache cache;
    const Image before = cache.render(session, preview);
    for (scene::LightDesc &l : preview.lights) l.shadows = true;
    RenderStats stats;
    const Image after = cache.render(session, preview, &stats);
    EXPECT_GT(stats.primaryRays, 0u) << "a light's shadows traced again";
    EXPECT_TRUE(sameBits(after, renderPreview(session, preview)));
    EXPECT_FALSE(sameBits(before, after));
    session.edit({"LightFilter", "Fill"});
    const Image fillOnly = cache.render(session, preview, &stats);
    EXPECT_EQ(stats.primaryRays, 0u);
    EXPECT_GT(stats.rayCasts, 0u) << "the node's own shadow rays";
    EXPECT_TRUE(sameBits(fillOnly, renderPreview(session, preview)));
}

// Samples that would take more than the bound are not kept, and each render
// is whole; a cache serves one session only.
TEST_F(PreviewCacheTest, KeepsWithinItsBoundAndToItsSession) {
    NodeSession first(*module, "Blinn D", SessionOptions{});
    NodeSession second(*module, "Blinn D", SessionOptions{});
    second.edit({"Diffuse", "20%"});
    PreviewSettings preview;
    preview.size = 24;
    preview.samplesPerPixel = 1;

    PreviewCache small(1024);
    RenderStats stats;
    EXPECT_TRUE(sameBits(small.render(first, preview), renderPreview(first, preview)));
    EXPECT_EQ(small.bytes(), 0u);
    small.render(first, preview, &stats);
    EXPECT_GT(stats.primaryRays, 0u);

    PreviewCache cache;
    cache.render(first, preview);
    EXPECT_GT(cache.bytes(), 0u);
    EXPECT_LT(cache.bytes(), std::size_t{1} << 20);
    const Image other = cache.render(second, preview, &stats);
    EXPECT_GT(stats.primaryRays, 0u) << "another session's node is traced for itself";
    EXPECT_TRUE(sameBits(other, renderPreview(second, preview)));
    cache.clear();
    EXPECT_EQ(cache.bytes(), 0u);

    // The page's own preview, 256 x 256 at 4 samples, is kept.
    preview.size = 256;
    preview.samplesPerPixel = 4;
    cache.render(first, preview);
    EXPECT_GT(cache.bytes(), 0u);
    EXPECT_LE(cache.bytes(), PreviewCache::DefaultMaxBytes);
}

TEST_F(PreviewCacheTest, RefusesWhatThePreviewRefuses) {
    NodeSession session(*module, "Lambert", SessionOptions{});
    PreviewCache cache;
    PreviewSettings preview;
    preview.size = 0;
    EXPECT_THROW(cache.render(session, preview), RenderError);
    preview.size = 16;
    preview.samplesPerPixel = 0;
    EXPECT_THROW(cache.render(session, preview), RenderError);
    EXPECT_EQ(cache.bytes(), 0u);
}

} // namespace
} // namespace qelhost::render
