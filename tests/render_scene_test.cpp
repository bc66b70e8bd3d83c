// Rendering a scene with the module's nodes: pixels against the surface's
// network evaluated on its own at the same points, animated parameters
// between frames, renders independent of the thread count, and a per-sample
// path that allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <unistd.h>

#include "alloc_probe.h"
#include "cli/scene_eval.h"
#include "module.h"
#include "render/scene_render.h"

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

// Each test makes one of these before its renderer, so the renderer is destroyed first and the
// module it was built from is still open at that point.
struct Fixture {
    // The initialiser runs before the constructor's body, so a module that fails to open throws
    // before a folder has been made.
    std::unique_ptr<Module> module = Module::open(QEL_MODULE_PATH);
    fs::path dir;

    Fixture() {
        // The process ID in the name keeps test processes that run at the same time out of each
        // other's folder.
        dir = fs::temp_directory_path() / ("render_scene_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~Fixture() { fs::remove_all(dir); }
    fs::path write(const std::string &name, const char *text) const {
        const fs::path p = dir / name;
        // The stream is a temporary: it is flushed and closed at the semicolon, so the file is
        // complete before its path goes back to the caller.
        std::ofstream(p) << text;
        return p;
    }
};

TEST(RenderScene, PixelsMatchTheNetworkEvaluatedAtTheSamePoints) {
    Fixture f;
    const fs::path file = f.write("ball.scene", BallScene);
    // The scene goes through a file because the reference evaluation below takes a path, and both
    // sides must read the same bytes.
    SceneRenderer renderer(*f.module, scene::readScene(file));
    RenderSettings settings;
    settings.samplesPerPixel = 1; // the pixel's centre
    settings.background = {0.1, 0.2, 0.3};
    renderer.begin(LWINIT_RENDER);
    renderer.setFrame(0);
    const int w = 24, h = 18;
    const Image image = renderer.render(w, h, settings);
    renderer.end();

    // The view must be asked for with the size that was rendered, or its camera rays would not be
    // those of the pixels compared. It is taken after end(): tracing needs no node.
    const RenderScene view = renderer.view(w, h);
    int surfaces = 0, background = 0, shadowed = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float *p = image.at(x, y);
            // With one sample a pixel the ray passes through the centre, so pixel (0, 0) is traced
            // at (0.5, 0.5). Any other offset would hit a different point and compare unlike
            // colours.
            const auto hit = view.tracer->intersect(view.camera.position, cameraRay(view.camera, x + 0.5, y + 0.5));
            if (!hit) {
                ++background;
                // The image holds floats and the settings hold doubles; 0.1 differs between the
                // two, so the expected value is narrowed first.
                for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(p[c], static_cast<float>(settings.background[c]));
                continue;
            }
            ++surfaces;
            SceneEvalRequest request;
            request.sceneFile = file.string();
            request.at = hit->position;
            const Vec3 want = evaluateInScene(*f.module, request);
            // The tolerance is relative above 1 and absolute below it: 2.5e-6 for a channel of
            // 2.5, 1e-6 for one of 0.05.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(p[c], want[c], 1e-6 * std::max(1.0, std::abs(want[c]))) << "pixel " << x << "," << y;
            // Object 1 is "Ground", the second in BallScene. The test is for exact zero, so
            // neither the ambient 0.05 nor the Fill light may add anything at such a point.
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
        // Near-black channels, the background's among them, are left out: dividing by them would
        // give infinities or magnify rounding.
        if (first.rgb[i] <= 1e-4f) continue;
        ++lit;
        // Frame 15 is time 0.5, where the key curve gives 0.25 + 0.75 * 0.5 = 0.625, so each lit
        // channel grows by 0.625 / 0.25 = 2.5. Light and angle cancel in the ratio as long as both
        // frames sample the same points.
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
    // Tiles of 8 cut the 40 by 30 image into 5 by 4, enough for four threads to finish them in
    // varying order.
    settings.tileSize = 8;
    settings.threads = 1;
    const Image one = renderer.render(40, 30, settings);
    settings.threads = 4;
    const Image four = renderer.render(40, 30, settings);
    // The floats are compared exactly, so a sum whose order followed the threads would fail here
    // even if it looked the same.
    EXPECT_EQ(one.rgb, four.rgb);
}

// Walks the renderer through its states: rendering needs begin() and then setFrame(), and after
// end() both render() and setFrame() throw again.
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

// The loaded code of the test executable itself (which holds the host).
std::pair<std::uintptr_t, std::uintptr_t> ownCode() {
    // The range starts inside out, highest address first and zero last, so that the first segment
    // found sets both ends through min and max.
    std::pair<std::uintptr_t, std::uintptr_t> range{~std::uintptr_t{0}, 0};
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            if (info->dlpi_name && info->dlpi_name[0]) return 0; // a shared object
            auto *r = static_cast<std::pair<std::uintptr_t, std::uintptr_t> *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                // Segment addresses are relative to where the executable was loaded, hence
                // dlpi_addr is added to each. Segments 0 to 0x500 and 0x1000 to 0x1800 loaded at
                // 0x10000 give 0x10000 to 0x11800, the gap included.
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                r->first = std::min<std::uintptr_t>(r->first, info->dlpi_addr + ph.p_vaddr);
                r->second = std::max<std::uintptr_t>(r->second, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
            }
            // A value other than zero ends the walk, as the executable has been found.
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
    // Renders twice with equal settings and counts during the second pass alone, so what is built
    // on first use does not enter the count. The count is read before the watch is lifted.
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
    // The first count covers 4 * 4 * 1 = 16 samples, this one 64 * 64 * 16 = 65536; a single
    // allocation per sample or per pixel would set them far apart.
    EXPECT_EQ(few, countFor(host.first, host.second, 64, 16)) << "host";
    EXPECT_EQ(countFor(f.module->codeBegin(), f.module->codeEnd(), 64, 16), 0u) << "module";
}

} // namespace
} // namespace qelhost::render
