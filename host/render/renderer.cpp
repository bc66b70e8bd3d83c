#include "render/renderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "scene/lights.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace qelhost::render {
namespace {

using Clock = std::chrono::steady_clock;

struct Tile {
    int x0, y0, x1, y1;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A camera sample of a run: missed (the background), hit without a shader
// (black) or to be shaded, with its access record and then its colour.
// The access record starts as the template and is then filled in place,
// sample after sample.
struct PendingSample {
    enum Kind : std::uint8_t { Background, Black, Shaded } kind = Background;
    const SurfaceShader *shader = nullptr;
    std::size_t object = 0; // of the tracer
    LWNodalAccess access = accessTemplate();
    Vec3 color{};
};

// Samples are traced a run at a time, then shaded, then summed into their
// pixels in the order they were traced: the shading of a whole run is timed
// with two clock reads, never one sample's. A run holds at most this many
// samples and whole pixels (at least one).
constexpr int RunSamples = 256;

// The run buffer of a render thread, grown to the largest run once.
std::vector<PendingSample> &runBuffer(std::size_t samples) {
    thread_local std::vector<PendingSample> buffer;
    if (buffer.size() < samples) buffer.resize(samples);
    return buffer;
}

// A render thread's camera rays of a run and their hits.
std::vector<Vec3> &cameraRayBuffer(std::size_t samples) {
    thread_local std::vector<Vec3> buffer;
    if (buffer.size() < samples) buffer.resize(samples);
    return buffer;
}
std::vector<std::optional<scene::RayHit>> &cameraHitBuffer(std::size_t samples) {
    thread_local std::vector<std::optional<scene::RayHit>> buffer;
    if (buffer.size() < samples) buffer.resize(samples);
    return buffer;
}

// A render thread's shadow rays of a run, light by light: the rays toward the
// plan's light j of the run's n samples are j * n to j * n + n - 1.
std::vector<scene::ShadowRay> &shadowBuffer(std::size_t rays) {
    thread_local std::vector<scene::ShadowRay> buffer;
    if (buffer.size() < rays) buffer.resize(rays);
    return buffer;
}

// Per object of the tracer, the plan's lights its surface has asked for in
// the tile so far; Unlearnt until one of its samples is shaded, when every
// light of the plan is traced ahead.
constexpr std::uint32_t Unlearnt = 0xFFFFFFFFu;
std::vector<std::uint32_t> &takenBuffer(std::size_t objects) {
    thread_local std::vector<std::uint32_t> buffer;
    if (buffer.size() < objects) buffer.resize(objects);
    std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(objects), Unlearnt);
    return buffer;
}

// Which of the plan's lights the answers name.
std::uint32_t lightsAsked(const ShadowPlan &plan, const LightAnswers &answers) {
    std::uint32_t asked = 0;
    for (int i = 0; i < answers.count; ++i)
        for (std::size_t j = 0; j < plan.lights.size(); ++j)
            if (answers.answers[i].light == plan.lights[j].id) asked |= 1u << j;
    return asked;
}

// Fills the run's shadow rays, light-major, for the lights each sample's
// object may take: those SceneIllumination would trace for the sample at its
// own position (the light reaches it before shadows).
std::size_t planRun(const ShadowPlan &plan, const std::vector<std::uint32_t> &taken, const PendingSample *run,
                    std::size_t n, scene::ShadowRay *rays) {
    std::size_t wanted = 0;
    for (std::size_t j = 0; j < plan.lights.size(); ++j) {
        const scene::LightShape &shape = *plan.lights[j].shape;
        const bool distant = shape.kind == scene::LightKind::Distant;
        for (std::size_t i = 0; i < n; ++i) {
            scene::ShadowRay &r = rays[j * n + i];
            r.wanted = false;
            const PendingSample &p = run[i];
            if (p.kind != PendingSample::Shaded) continue;
            const ShadowPlan::Receiver &receiver = plan.receivers[p.object];
            if (!(receiver.lights & taken[p.object] & (1u << j))) continue;
            const Vec3 at{p.access.wPos[0], p.access.wPos[1], p.access.wPos[2]};
            if (!distant) {
                // A distant light always reaches; these may not.
                Vec3 dir;
                double distance = 0.0;
                if (!scene::lightDirection(shape, at, dir, distance)) continue;
                if (!(scene::lightAttenuation(shape, dir, distance) > 0.0)) continue;
            }
            r.from = at;
            r.toward = distant ? shape.toward : shape.position;
            r.distant = distant;
            r.filter.castersOnly = true;
            r.filter.ignore = receiver.ignore;
            r.wanted = true;
            ++wanted;
        }
    }
    return wanted;
}

void renderTile(const RenderScene &scene, const RenderSettings &settings, const Tile &tile, Image &image,
                RenderStats &stats) {
    const auto started = Clock::now();
    scene::RayCounts counts;
    scene::countRaysInto(&counts);
    PixelOffset offsets[MaxSamplesPerPixel];
    const int spp = settings.samplesPerPixel;
    const double inverse = 1.0 / spp;
    const Camera &camera = scene.camera;
    const double angle = pixelAngle(camera);
    const auto &objects = scene.tracer->objects();
    const int runPixels = std::max(1, RunSamples / spp);
    const std::size_t runSize = static_cast<std::size_t>(runPixels) * static_cast<std::size_t>(spp);
    std::vector<PendingSample> &run = runBuffer(runSize);
    Vec3 *const dirs = cameraRayBuffer(runSize).data();
    std::optional<scene::RayHit> *const hits = cameraHitBuffer(runSize).data();
    const ShadowPlan &plan = scene.shadows;
    const bool wanted = settings.shadowsAhead == ShadowsAhead::Always ||
                        (settings.shadowsAhead == ShadowsAhead::WithLargeMeshes &&
                         scene.tracer->meshTriangles() >= LargeMeshTriangles);
    const bool ahead = wanted && !plan.lights.empty() && plan.receivers.size() >= objects.size();
    scene::ShadowRay *rays = ahead ? shadowBuffer(runSize * plan.lights.size()).data() : nullptr;
    std::vector<std::uint32_t> *taken = ahead ? &takenBuffer(objects.size()) : nullptr;
    // One sample's answers at a time, emptied as each sample's scope opens:
    // kept where a surface may ask for a light again, and on an object's
    // first samples of the tile, to learn which lights its surface takes.
    // Without them the plan is not learnt and stays whole.
    LightAnswers answers;
    // The render thread's index within the pool, for the access records.
    const int thread = std::max(0, tbb::this_task_arena::current_thread_index());
    Clock::duration shading{};
    for (int y = tile.y0; y < tile.y1; ++y) {
        for (int x0 = tile.x0; x0 < tile.x1; x0 += runPixels) {
            const int x1 = std::min(x0 + runPixels, tile.x1);
            // The run's camera rays, traced together.
            std::size_t n = 0;
            for (int x = x0; x < x1; ++x) {
                stratifiedOffsets(spp, pixelSeed(x, y, settings.frame), offsets);
                for (int s = 0; s < spp; ++s, ++n) dirs[n] = cameraRay(camera, x + offsets[s].x, y + offsets[s].y);
            }
            scene.tracer->intersectFan(camera.position, dirs, n, hits);
            stats.primaryRays += n;
            n = 0;
            for (int x = x0; x < x1; ++x) {
                for (int s = 0; s < spp; ++s, ++n) {
                    PendingSample &p = run[n];
                    const Vec3 &dir = dirs[n];
                    const std::optional<scene::RayHit> &hit = hits[n];
                    p.kind = PendingSample::Background;
                    if (!hit) continue;
                    p.shader = hit->object < scene.shaders.size() ? scene.shaders[hit->object] : nullptr;
                    p.kind = p.shader ? PendingSample::Shaded : PendingSample::Black;
                    if (!p.shader) continue;
                    p.object = hit->object;
                    primarySampleInPlace(p.access, camera.position, dir, *hit, objects[hit->object].singleSided,
                                         settings.rayFlags, x, y, angle, thread);
                }
            }
            std::size_t lightsAhead = 0;
            if (ahead) {
                const std::size_t wanted = planRun(plan, *taken, run.data(), n, rays);
                if (wanted) {
                    scene.tracer->occludedStream(rays, n * plan.lights.size());
                    lightsAhead = plan.lights.size();
                    stats.shadowRaysAhead += wanted;
                }
            }
            const auto before = settings.measure ? Clock::now() : Clock::time_point{};
            for (std::size_t i = 0; i < n; ++i) {
                PendingSample &p = run[i];
                if (p.kind != PendingSample::Shaded) continue;
                scene::RayTracer::answerAhead(lightsAhead ? rays + i : nullptr, lightsAhead, n);
                const bool learning = ahead && (*taken)[p.object] == Unlearnt;
                const bool keep = settings.reuseLightAnswers && (learning || p.shader->asksLightsAgain());
                const SampleScope scope(*scene.illumination, p.access, keep ? &answers : nullptr);
                p.color = p.shader->shade(p.access);
                if (ahead && keep) {
                    std::uint32_t &t = (*taken)[p.object];
                    t = (t == Unlearnt ? 0u : t) | lightsAsked(plan, answers);
                }
            }
            scene::RayTracer::answerAhead(nullptr, 0);
            if (settings.measure) shading += Clock::now() - before;
            if (lightsAhead)
                for (std::size_t k = 0; k < n * lightsAhead; ++k)
                    if (rays[k].wanted && rays[k].used) ++stats.shadowRaysAheadUsed;
            n = 0;
            for (int x = x0; x < x1; ++x) {
                double sum[3] = {0.0, 0.0, 0.0};
                for (int s = 0; s < spp; ++s, ++n) {
                    const PendingSample &p = run[n];
                    if (p.kind == PendingSample::Background) {
                        for (int c = 0; c < 3; ++c) sum[c] += settings.background[static_cast<std::size_t>(c)];
                        continue;
                    }
                    if (p.kind == PendingSample::Black) continue;
                    ++stats.samplesShaded;
                    const Vec3 &color = p.color;
                    if (!std::isfinite(color[0]) || !std::isfinite(color[1]) || !std::isfinite(color[2]))
                        ++stats.nonFinite;
                    for (int c = 0; c < 3; ++c) sum[c] += color[static_cast<std::size_t>(c)];
                }
                float *pixel = image.at(x, y);
                for (int c = 0; c < 3; ++c) pixel[c] = static_cast<float>(sum[c] * inverse);
            }
        }
    }
    scene::countRaysInto(nullptr);
    stats.shadowTests += counts.shadowTests;
    stats.rayCasts += counts.rayCasts;
    stats.shadeSeconds += seconds(shading);
    stats.workSeconds += seconds(Clock::now() - started);
}

} // namespace

Vec3 NetworkShader::shade(LWNodalAccess &access) const { return scene::shadeSurface(network_, &access); }

GreyShader::GreyShader(const SceneModel &model, double albedo, double checkerAlbedo, double checkerSize)
    : model_(model), albedo_(albedo), checkerAlbedo_(checkerAlbedo), checkerSize_(checkerSize) {}

double GreyShader::albedoAt(const double position[3], double footprint) const {
    if (!(checkerSize_ > 0.0)) return albedo_;
    const double w = std::isfinite(footprint) && footprint > 0.0 ? footprint / checkerSize_ : 0.0;
    if (w < 1e-9) {
        const auto cell = [this](double v) { return static_cast<long long>(std::floor(v / checkerSize_)); };
        return ((cell(position[0]) + cell(position[2])) & 1) ? checkerAlbedo_ : albedo_;
    }
    // The checker box-filtered over a square of side w (in cells): along each
    // axis the mean of the +-1 square wave is the slope of its integral, a
    // triangle wave; the odd cells' share of the square follows from the two.
    const auto wave = [w](double cells) {
        const auto triangle = [](double x) { return std::fabs(x * 0.5 - std::floor(x * 0.5) - 0.5); };
        return 2.0 * (triangle(cells - 0.5 * w) - triangle(cells + 0.5 * w)) / w;
    };
    const double odd = 0.5 - 0.5 * wave(position[0] / checkerSize_) * wave(position[2] / checkerSize_);
    return albedo_ + (checkerAlbedo_ - albedo_) * odd;
}

Vec3 GreyShader::shade(LWNodalAccess &access) const {
    // The sample's footprint stretched by the grazing view of the plane,
    // so that the far checker averages out instead of aliasing.
    const double facing = std::fabs(access.rayDir[0] * access.wNorm[0] + access.rayDir[1] * access.wNorm[1] +
                                    access.rayDir[2] * access.wNorm[2]);
    const double albedo = albedoAt(access.wPos, access.spotSize / std::max(facing, 0.05));
    Vec3 sum = model_.ambient;
    if (access.illuminate) {
        for (const SceneLight &light : model_.lights()) {
            double dir[3], color[3];
            if (!access.illuminate(light.id, access.wPos, dir, color)) continue;
            // The direction runs from the light toward the sample.
            const double c = -(dir[0] * access.wNorm[0] + dir[1] * access.wNorm[1] + dir[2] * access.wNorm[2]);
            if (!(c > 0.0)) continue;
            for (int k = 0; k < 3; ++k) sum[static_cast<std::size_t>(k)] += c * color[k];
        }
    }
    return scene::scale(sum, albedo);
}

ShadowPlan planShadows(const SceneModel &model, const scene::SceneWorld &world) {
    ShadowPlan plan;
    const std::vector<SceneLight> &lights = model.lights();
    for (std::size_t i = 0; i < lights.size() && i < world.lights.size(); ++i) {
        if (plan.lights.size() == ShadowPlan::MaxLights) break;
        if (!lights[i].active || lights[i].shadowType != LWLSHAD_RAYTRACE) continue;
        plan.lights.push_back({lights[i].id, &world.lights[i]});
    }
    for (const scene::TracedObject &traced : world.tracer->objects()) {
        ShadowPlan::Receiver r;
        const SceneObject *object = model.object(traced.item);
        const std::uint32_t opts = object ? object->shadowOpts : (LWOSHAD_SELF | LWOSHAD_RECEIVE);
        r.ignore = (opts & LWOSHAD_SELF) ? LWITEM_NULL : traced.item;
        if (opts & LWOSHAD_RECEIVE) {
            for (std::size_t j = 0; j < plan.lights.size(); ++j) {
                // The nodes do not ask for a light the object is excluded from.
                bool excluded = false;
                if (object)
                    for (LWItemID e : object->excludedLights) excluded = excluded || e == plan.lights[j].id;
                if (!excluded) r.lights |= 1u << j;
            }
        }
        plan.receivers.push_back(r);
    }
    return plan;
}

void RenderStats::add(const RenderStats &o) {
    primaryRays += o.primaryRays;
    shadowTests += o.shadowTests;
    rayCasts += o.rayCasts;
    samplesShaded += o.samplesShaded;
    nonFinite += o.nonFinite;
    shadowRaysAhead += o.shadowRaysAhead;
    shadowRaysAheadUsed += o.shadowRaysAheadUsed;
    seconds += o.seconds;
    workSeconds += o.workSeconds;
    shadeSeconds += o.shadeSeconds;
    threads = std::max(threads, o.threads);
}

void primarySample(LWNodalAccess &access, const Vec3 &eye, const Vec3 &dir, const scene::RayHit &hit,
                   bool singleSided, std::uint32_t rayFlags, int x, int y, double pixelAngle, int thread) {
    access = accessTemplate();
    primarySampleInPlace(access, eye, dir, hit, singleSided, rayFlags, x, y, pixelAngle, thread);
}

void primarySampleInPlace(LWNodalAccess &access, const Vec3 &eye, const Vec3 &dir, const scene::RayHit &hit,
                          bool singleSided, std::uint32_t rayFlags, int x, int y, double pixelAngle, int thread) {
    SampleSpec spec;
    spec.position = hit.position;
    Vec3 normal = hit.shadingNormal;
    // A double-sided surface seen from behind is shaded on the side the eye sees.
    const bool backSide = scene::dot(hit.normal, dir) > 0.0;
    if (!singleSided && backSide) normal = scene::scale(normal, -1.0);
    spec.normal = normal;
    spec.interpolatedNormal = normal;
    spec.geometricNormal = hit.normal;
    spec.raySource = eye;
    spec.rayDir = dir;
    spec.object = hit.item;
    spec.polygon = hit.primitive;
    spec.flags = LWRT_CAMERA | rayFlags | (singleSided ? 0u : LWRT_DOUBLESIDED) | (backSide ? LWRT_POLYSIDE : 0u);
    spec.threadIndex = thread;
    spec.spotSize = hit.distance * pixelAngle;
    // The tracer's normal and the camera ray are unit length already.
    spec.unitVectors = true;
    fillAccessInPlace(access, spec);
    access.sx = x;
    access.sy = y;
}

Image renderImage(const RenderScene &scene, const RenderSettings &settings, RenderStats *stats,
                  ProgressBar *progress) {
    const Camera &camera = scene.camera;
    if (!scene.tracer || !scene.illumination) throw RenderError("nothing to render: no tracer or illumination");
    if (settings.samplesPerPixel < 1 || settings.samplesPerPixel > MaxSamplesPerPixel)
        throw RenderError("samples per pixel must be 1 to " + std::to_string(MaxSamplesPerPixel) + ", not " +
                          std::to_string(settings.samplesPerPixel));
    if (settings.threads < 0) throw RenderError("the thread count cannot be negative");
    const int tileSize = std::max(settings.tileSize, 1);
    Image image(camera.width, camera.height);
    std::vector<Tile> tiles;
    tiles.reserve(static_cast<std::size_t>((camera.width + tileSize - 1) / tileSize) *
                  static_cast<std::size_t>((camera.height + tileSize - 1) / tileSize));
    for (int y = 0; y < camera.height; y += tileSize)
        for (int x = 0; x < camera.width; x += tileSize)
            tiles.push_back({x, y, std::min(x + tileSize, camera.width), std::min(y + tileSize, camera.height)});

    // The pool never runs more threads than the process may use (its CPU
    // set), whatever was asked for.
    const int available = static_cast<int>(
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
    const int threads = settings.threads > 0 ? std::min(settings.threads, available) : available;
    // Per-thread totals are gathered per tile, so the threads share only the
    // tile counter inside tbb and the atomics below.
    std::atomic<std::uint64_t> primary{0}, shadow{0}, casts{0}, shaded{0}, nonFinite{0}, ahead{0}, aheadUsed{0};
    std::atomic<double> work{0.0}, shade{0.0};
    const auto started = Clock::now();
    tbb::task_arena arena(threads);
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tiles.size(), 1), [&](const tbb::blocked_range<std::size_t> &r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                RenderStats local;
                renderTile(scene, settings, tiles[i], image, local);
                primary += local.primaryRays;
                shadow += local.shadowTests;
                casts += local.rayCasts;
                shaded += local.samplesShaded;
                nonFinite += local.nonFinite;
                ahead += local.shadowRaysAhead;
                aheadUsed += local.shadowRaysAheadUsed;
                work.fetch_add(local.workSeconds);
                shade.fetch_add(local.shadeSeconds);
                if (progress) progress->advance();
            }
        });
    });
    if (stats) {
        stats->primaryRays = primary;
        stats->shadowTests = shadow;
        stats->rayCasts = casts;
        stats->samplesShaded = shaded;
        stats->nonFinite = nonFinite;
        stats->shadowRaysAhead = ahead;
        stats->shadowRaysAheadUsed = aheadUsed;
        stats->seconds = seconds(Clock::now() - started);
        stats->workSeconds = work;
        stats->shadeSeconds = shade;
        stats->threads = threads;
    }
    return image;
}

} // namespace qelhost::render
