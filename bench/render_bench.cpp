// Whole renders of the gallery (examples/gallery.scene: nine balls, one node
// each, and a ring over a floor lit by four lights) at 800x600 and 4 samples
// per pixel: thread scaling from one thread to every core, and the same rays
// with a constant shader so that the host's own cost (camera rays, Embree,
// sample records, tiles) and the shading cost are separate numbers.
//
// QEL_GALLERY_SCENE=FILE renders another scene file instead. Without the
// example file a built-in gallery of the same kind is rendered.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/module.h"
#include "render/scene_render.h"

namespace {

using namespace qelhost;
using namespace qelhost::render;

constexpr int Width = 800;
constexpr int Height = 600;
constexpr int Spp = 4;

// The built-in gallery: a Lambert base of the given colour, with the ball's
// own node on top for the specular models, or the node alone for the diffuse
// ones.
std::string gallerySceneText() {
    struct Ball {
        const char *server;
        const char *kind; // "specular", "diffuse" or "shadow"
        const char *color;
    };
    const Ball balls[9] = {
        {"Qel_BLIN", "specular", "0.7 0.2 0.2"}, {"Qel_PHNG", "specular", "0.2 0.6 0.2"},
        {"Qel_CKTR", "specular", "0.2 0.3 0.7"}, {"Qel_BLIE", "specular", "0.7 0.6 0.2"},
        {"Qel_HAIR", "specular", "0.5 0.3 0.2"}, {"Qel_LAMB", "diffuse", "0.8 0.8 0.8"},
        {"Qel_OREN", "diffuse", "0.7 0.5 0.4"},  {"Qel_BLID", "diffuse", "0.4 0.6 0.7"},
        {"Qel_SHDW", "shadow", "0.8 0.8 0.8"},
    };
    std::ostringstream s;
    s << "Camera {\n  Position 0 4.5 -7.5\n  Target 0 0.6 2.2\n  FieldOfView 45\n  Size 800 600\n}\n"
      << "Ambient 0.04 0.04 0.04\n"
      << "Light \"Key\" \"distant\" {\n  Color 1 0.96 0.9\n  Direction 0.5 -0.8 0.4\n}\n"
      << "Light \"Fill\" \"point\" {\n  Color 0.5 0.6 0.75\n  Intensity 15\n  Position 6 4 -4\n  Shadows 0\n}\n"
      << "Light \"Rim\" \"spot\" {\n  Intensity 30\n  Position 0 6 9\n  Direction 0 -0.6 -1\n  Cone 40 10\n}\n"
      << "Object \"Floor\" {\n  Plane 0 0 0 0 1 0 50\n}\n";
    for (int i = 0; i < 9; ++i) {
        const double x = (i % 3 - 1) * 2.4, z = (i / 3) * 2.4;
        s << "Object \"Ball" << i << "\" {\n  Sphere " << x << " 1 " << z << " 1\n  Surface \"S" << i << "\"\n}\n";
    }
    for (int i = 0; i < 9; ++i) {
        const Ball &b = balls[i];
        s << "Surface \"S" << i << "\" {\n";
        const bool ownDiffuse = std::string(b.kind) == "diffuse";
        s << "  Node \"Base\" \"" << (ownDiffuse ? b.server : "Qel_LAMB") << "\" {\n    Filt \"\"\n    Colr {\n      Valu "
          << b.color << "\n    }\n  }\n";
        if (std::string(b.kind) == "specular") {
            s << "  Node \"Top\" \"" << b.server << "\" {\n    Filt \"\"\n  }\n  Specular \"Top\"\n";
        } else if (std::string(b.kind) == "shadow") {
            s << "  Node \"Top\" \"Qel_SHDW\" {\n    Filt \"\"\n  }\n  Connect \"Top\" \"Color\" \"Base\" \"Color\"\n";
        }
        s << "  Diffuse \"Base\"\n}\n";
    }
    return s.str();
}

// The scene named by QEL_GALLERY_SCENE, else the example gallery, else the
// built-in one.
scene::SceneDesc galleryScene() {
    if (const char *path = std::getenv("QEL_GALLERY_SCENE")) return scene::readScene(path);
    const std::filesystem::path example = std::filesystem::path(QEL_SOURCE_DIR) / "examples/gallery.scene";
    if (std::filesystem::exists(example)) return scene::readScene(example);
    return scene::parseScene(gallerySceneText(), "gallery", ".");
}

// The module and the gallery, made once and kept for every benchmark.
struct Gallery {
    std::unique_ptr<Module> module = Module::open(QEL_MODULE_PATH);
    std::unique_ptr<SceneRenderer> renderer;
    ConstantShader constant{{0.5, 0.5, 0.5}};

    Gallery() {
        renderer = std::make_unique<SceneRenderer>(*module, galleryScene());
        renderer->begin(LWINIT_RENDER);
        renderer->setFrame(0);
    }
    static Gallery &get() {
        static Gallery g;
        return g;
    }
};

void report(benchmark::State &state, const RenderStats &total) {
    const double frames = static_cast<double>(state.iterations());
    state.counters["primary_rays/s"] =
        benchmark::Counter(static_cast<double>(total.primaryRays), benchmark::Counter::kIsRate);
    state.counters["shadow_rays/s"] =
        benchmark::Counter(static_cast<double>(total.shadowTests + total.rayCasts), benchmark::Counter::kIsRate);
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(total.samplesShaded), benchmark::Counter::kIsRate);
    state.counters["frames"] = frames;
}

void renderWith(benchmark::State &state, bool constant) {
    Gallery &g = Gallery::get();
    RenderScene view = g.renderer->view(Width, Height);
    if (constant)
        for (auto &s : view.shaders) s = &g.constant;
    RenderSettings settings;
    settings.samplesPerPixel = Spp;
    settings.threads = static_cast<int>(state.range(0));
    RenderStats total;
    for (auto _ : state) {
        RenderStats stats;
        benchmark::DoNotOptimize(renderImage(view, settings, &stats));
        total.add(stats);
    }
    report(state, total);
}

void BM_GalleryNodes(benchmark::State &state) { renderWith(state, false); }

// The render's short cuts one at a time, in one process: the second argument
// is 0 for every light asked afresh and every shadow ray traced alone, 1 for
// each light's answer kept per sample, 2 for the shadow rays always traced
// ahead a run at a time, 3 for both (the default traces ahead only with
// large meshes). Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=N for
// ratios measured side by side.
void BM_GalleryShortCuts(benchmark::State &state) {
    Gallery &g = Gallery::get();
    const RenderScene view = g.renderer->view(Width, Height);
    RenderSettings settings;
    settings.samplesPerPixel = Spp;
    settings.threads = static_cast<int>(state.range(0));
    settings.reuseLightAnswers = (state.range(1) & 1) != 0;
    settings.shadowsAhead = (state.range(1) & 2) != 0 ? ShadowsAhead::Always : ShadowsAhead::Never;
    RenderStats total;
    for (auto _ : state) {
        RenderStats stats;
        benchmark::DoNotOptimize(renderImage(view, settings, &stats));
        total.add(stats);
    }
    report(state, total);
    state.counters["shadow_tests"] = static_cast<double>(total.shadowTests) / static_cast<double>(state.iterations());
    state.counters["rays_ahead_used"] =
        total.shadowRaysAhead ? static_cast<double>(total.shadowRaysAheadUsed) / static_cast<double>(total.shadowRaysAhead)
                              : 0.0;
}
void BM_GalleryConstantShader(benchmark::State &state) { renderWith(state, true); }

// 1, 2, 4, ... and every core.
void threadCounts(benchmark::internal::Benchmark *b) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int n = 1; n < cores; n *= 2) b->Arg(n);
    b->Arg(cores);
}

BENCHMARK(BM_GalleryNodes)->Apply(threadCounts)->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GalleryShortCuts)
    ->ArgsProduct({{1, 4}, {0, 1, 2, 3}})
    ->ArgNames({"threads", "cuts"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GalleryConstantShader)
    ->Apply(threadCounts)
    ->ArgName("threads")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        Gallery::get();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "render_bench: %s\n", e.what());
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
