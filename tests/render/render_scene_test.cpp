// Rendering a scene with the module's nodes: pixels against the surface's
// network evaluated on its own at the same points, animated parameters
// between frames, renders independent of the thread count, the access
// record of each camera sample, and a per-sample path that allocates
// nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <unistd.h>

#include "core/alloc_probe.h"
#include "cli/scene_eval.h"
#include "core/module.h"
#include "render/scene_render.h"
#include "scene/lights.h"
#include "support/temp_folder.h"

namespace qelhost::render {
namespace {

namespace fs = std::filesystem;

// A ball with a diffuse and a specular node over a floor whose Lambert takes
// its colour from a Shadow node; one light casts shadows, one does not.
const char *const BallScene = R"(Camera {
  Position 0 1.5 -4
  Target 0 0.5 0
  FieldOfView 40
  Size 24 18
}
Ambient 0.05 0.05 0.05
Light "Key" "distant" {
  Direction 0.4 -1 0.5
}
Light "Fill" "point" {
  Color 0.5 0.6 0.8
  Intensity 6
  Position 3 2 -2
  Shadows 0
}
Object "Ball" {
  Sphere 0 0.7 0 0.7
  Surface "Shiny"
}
Object "Ground" {
  Plane 0 0 0 0 1 0 30
  Surface "Floor"
}
Surface "Shiny" {
  Node "Lambert" "Qel_LAMB" {
    Filt ""
  }
  Node "Blinn" "Qel_BLIN" {
    Filt ""
  }
  Constant "Lambert" "Color" 0.8 0.4 0.3
  Diffuse "Lambert"
  Specular "Blinn"
}
Surface "Floor" {
  Node "Lambert" "Qel_LAMB" {
    Filt ""
  }
  Node "Shadow" "Qel_SHDW" {
    Filt "Key"
  }
  Connect "Shadow" "Color" "Lambert" "Color"
  Diffuse "Lambert"
}
)";

// The ball alone, its Diffuse keyed from 25 % at time 0 to 100 % at time 1.
const char *const AnimatedScene = R"(Camera {
  Position 0 1.5 -4
  Target 0 0.5 0
  FieldOfView 40
  Size 20 16
}
Light "Key" "distant" {
  Direction 0.4 -1 0.5
}
Object "Ball" {
  Sphere 0 0.7 0 0.7
  Surface "Clay"
}
Surface "Clay" {
  Node "Lambert" "Qel_LAMB" {
    Filt ""
    Diff {
      Valu 1
      Env {
        Chan 0
        Key 0 0.25
        Key 1 1
      }
    }
  }
  Diffuse "Lambert"
}
)";

struct Fixture {
    std::unique_ptr<Module> module = Module::open(QEL_MODULE_PATH);
    fs::path dir;

    Fixture() {
        dir = fs::temp_directory_path() / qeltest::uniqueName("render_scene_test_" + qeltest::currentTestName());
        fs::create_directories(dir);
    }
    ~Fixture() { fs::remove_all(dir); }
    fs::path write(const std::string &name, const char *text) const {
        const fs::path p = dir / name;
        std::ofstream(p) << text;
        return p;
    }
};

TEST(RenderScene, PixelsMatchTheNetworkEvaluatedAtTheSamePoints) {
    Fixture f;
    const fs::path file = f.write("ball.scene", BallScene);
    SceneRenderer renderer(*f.module, scene::readScene(file));
    RenderSettings settings;
    settings.samplesPerPixel = 1; // the pixel's centre
    settings.background = {0.1, 0.2, 0.3};
    renderer.begin(LWINIT_RENDER);
    renderer.setFrame(0);
    const int w = 24, h = 18;
    const Image image = renderer.render(w, h, settings);
    renderer.end();

    const RenderScene view = renderer.view(w, h);
    int surfaces = 0, background = 0, shadowed = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float *p = image.at(x, y);
            const auto hit = view.tracer->intersect(view.camera.position, cameraRay(view.camera, x + 0.5, y + 0.5));
            if (!hit) {
                ++background;
                for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(p[c], static_cast<float>(settings.background[c]));
                continue;
            }
            ++surfaces;
            SceneEvalRequest request;
            request.sceneFile = file.string();
            request.at = hit->position;
            const Vec3 want = evaluateInScene(*f.module, request);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(p[c], want[c], 1e-6 * std::max(1.0, std::abs(want[c]))) << "pixel " << x << "," << y;
            if (hit->object == 1 && want == Vec3{0.0, 0.0, 0.0}) ++shadowed; // the floor
        }
    }
    // The picture holds all three kinds of pixel.
    EXPECT_GT(surfaces, 0);
    EXPECT_GT(background, 0);
    EXPECT_GT(shadowed, 0) << "the ball's shadow falls on the floor";
}

TEST(RenderScene, AnimatedParameterFollowsItsKeysFromFrameToFrame) {
    Fixture f;
    SceneRenderer renderer(*f.module, scene::parseScene(AnimatedScene, "animated", f.dir));
    RenderSettings settings;
    settings.samplesPerPixel = 4;
    renderer.begin(LWINIT_RENDER);
    // 30 frames a second: frame 0 is 25 %, frame 15 is halfway to 100 %.
    renderer.setFrame(0);
    const Image first = renderer.render(20, 16, settings);
    renderer.setFrame(15);
    const Image second = renderer.render(20, 16, settings);
    renderer.end();
    int lit = 0;
    for (std::size_t i = 0; i < first.rgb.size(); ++i) {
        if (first.rgb[i] <= 1e-4f) continue;
        ++lit;
        EXPECT_NEAR(second.rgb[i] / first.rgb[i], 0.625 / 0.25, 1e-5) << i;
    }
    EXPECT_GT(lit, 0);
}

TEST(RenderScene, ImageDoesNotDependOnTheThreadCount) {
    Fixture f;
    SceneRenderer renderer(*f.module, scene::parseScene(BallScene, "ball", f.dir));
    renderer.begin(LWINIT_RENDER);
    renderer.setFrame(0);
    RenderSettings settings;
    settings.samplesPerPixel = 5;
    settings.tileSize = 8;
    settings.threads = 1;
    const Image one = renderer.render(40, 30, settings);
    settings.threads = 4;
    const Image four = renderer.render(40, 30, settings);
    EXPECT_EQ(one.rgb, four.rgb);
}

TEST(RenderScene, NodesAreEvaluatedOnlyBetweenInitAndCleanup) {
    Fixture f;
    SceneRenderer renderer(*f.module, scene::parseScene(BallScene, "ball", f.dir));
    const RenderSettings settings;
    EXPECT_THROW(renderer.render(4, 4, settings), RenderError);
    renderer.begin(LWINIT_RENDER);
    EXPECT_THROW(renderer.render(4, 4, settings), RenderError) << "no newTime yet";
    renderer.setFrame(0);
    EXPECT_NO_THROW(renderer.render(4, 4, settings));
    renderer.end();
    EXPECT_THROW(renderer.render(4, 4, settings), RenderError);
    EXPECT_THROW(renderer.setFrame(1), RenderError);
}

// What one camera sample's access record said, for the pixel it belongs to.
struct SeenSample {
    bool shaded = false;
    LWItemID object = nullptr;
    std::uint32_t flags = 0;
    int thread = -1;
    double eyeSide = 0.0;      // dot(wNorm, rayDir): below 0 when the shading normal faces the eye
    double geometrySide = 0.0; // dot(gNorm, rayDir): above 0 on the surface's back side
};

// Records every sample of a one-sample-per-pixel render into its pixel (the
// pixels differ, so the render threads never share an entry).
class RecordingShader : public SurfaceShader {
public:
    RecordingShader(std::vector<SeenSample> &seen, int width) : seen_(seen), width_(width) {}
    Vec3 shade(LWNodalAccess &a) const override {
        SeenSample &s = seen_[static_cast<std::size_t>(a.sy) * static_cast<std::size_t>(width_) +
                              static_cast<std::size_t>(a.sx)];
        s.shaded = true;
        s.object = a.objID;
        s.flags = a.flags;
        s.thread = a.ResourceContextIndex;
        s.eyeSide = scene::dot({a.wNorm[0], a.wNorm[1], a.wNorm[2]}, {a.rayDir[0], a.rayDir[1], a.rayDir[2]});
        s.geometrySide = scene::dot({a.gNorm[0], a.gNorm[1], a.gNorm[2]}, {a.rayDir[0], a.rayDir[1], a.rayDir[2]});
        return {0.0, 0.0, 0.0};
    }

private:
    std::vector<SeenSample> &seen_;
    int width_;
};

TEST(RenderScene, CameraSamplesCarryTheirRayTypeTheSideTheyShowAndTheirThread) {
    // A single-sided ball between a floor seen from above and a roof seen
    // from below, both double-sided.
    const scene::SceneDesc desc = scene::parseScene(R"(Camera {
  Position 0 1.5 -4
  Target 0 1.5 0
  FieldOfView 110
  Size 24 18
}
Object "Ball" {
  Sphere 0 1.5 0 0.6
  SingleSided 1
}
Object "Floor" {
  Plane 0 0 0 0 1 0 30
}
Object "Roof" {
  Plane 0 3 0 0 1 0 30
}
)",
                                                    "sides", ".");
    SceneModel model;
    const scene::SceneWorld world = scene::buildWorld(desc, model);
    const scene::SceneIllumination illumination(model, world);
    const int w = desc.camera.width, h = desc.camera.height;
    std::vector<SeenSample> seen(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    const RecordingShader recorder(seen, w);
    RenderScene view;
    view.tracer = world.tracer.get();
    view.illumination = &illumination;
    view.camera = makeCamera(desc.camera, w, h);
    view.shaders.assign(world.tracer->objects().size(), &recorder);
    RenderSettings settings;
    settings.threads = 3;
    settings.tileSize = 4;
    (void)renderImage(view, settings);

    const struct {
        const char *object;
        std::uint32_t sides;
    } kinds[] = {
        {"Ball", 0u},
        {"Floor", LWRT_DOUBLESIDED},
        {"Roof", LWRT_DOUBLESIDED | LWRT_POLYSIDE},
    };
    const std::vector<SeenSample> camera = seen;
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.object);
        const LWItemID id = model.findObject(k.object)->id;
        int samples = 0;
        for (const SeenSample &s : camera) {
            if (!s.shaded || s.object != id) continue;
            ++samples;
            EXPECT_EQ(s.flags, LWRT_CAMERA | k.sides);
            EXPECT_LT(s.eyeSide, 0.0) << "the shading normal faces the eye";
            EXPECT_EQ(s.geometrySide > 0.0, (k.sides & LWRT_POLYSIDE) != 0) << "the geometric normal is as traced";
            EXPECT_GE(s.thread, 0);
            EXPECT_LT(s.thread, settings.threads);
        }
        EXPECT_GT(samples, 0) << "the camera sees it";
    }

    // The ray bits of the settings come on top of the camera's.
    settings.rayFlags = LWRT_SHADOW;
    (void)renderImage(view, settings);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!camera[i].shaded) continue;
        EXPECT_EQ(seen[i].flags, camera[i].flags | LWRT_SHADOW) << "pixel " << i;
    }
}

// The loaded code of the test executable itself (which holds the host).
std::pair<std::uintptr_t, std::uintptr_t> ownCode() {
    std::pair<std::uintptr_t, std::uintptr_t> range{~std::uintptr_t{0}, 0};
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            if (info->dlpi_name && info->dlpi_name[0]) return 0; // a shared object
            auto *r = static_cast<std::pair<std::uintptr_t, std::uintptr_t> *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                r->first = std::min<std::uintptr_t>(r->first, info->dlpi_addr + ph.p_vaddr);
                r->second = std::max<std::uintptr_t>(r->second, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
            }
            return 1;
        },
        &range);
    return range;
}

TEST(RenderScene, AllocationsDoNotGrowWithTheSamples) {
    if (!AllocProbe::available()) GTEST_SKIP() << "built without the allocation probe";
    Fixture f;
    SceneRenderer renderer(*f.module, scene::parseScene(BallScene, "ball", f.dir));
    renderer.begin(LWINIT_RENDER);
    renderer.setFrame(0);
    RenderSettings settings;
    settings.threads = 1;
    settings.tileSize = 64;
    const auto countFor = [&](std::uintptr_t begin, std::uintptr_t end, int size, int spp) {
        settings.samplesPerPixel = spp;
        (void)renderer.render(size, size, settings); // warm up lazily made state
        AllocProbe::watch(begin, end);
        (void)renderer.render(size, size, settings);
        const std::uint64_t n = AllocProbe::count();
        AllocProbe::unwatch();
        return n;
    };
    const auto host = ownCode();
    // One tile either way: only the number of samples differs.
    const std::uint64_t few = countFor(host.first, host.second, 4, 1);
    EXPECT_GT(few, 0u) << "the image itself is allocated by the host, so the probe sees the host's code";
    EXPECT_EQ(few, countFor(host.first, host.second, 64, 16)) << "host";
    EXPECT_EQ(countFor(f.module->codeBegin(), f.module->codeEnd(), 64, 16), 0u) << "module";
}

} // namespace
} // namespace qelhost::render
