/*
 * Renders the shader ball again and again for a node being edited, keeping between renders what
 * the node's settings cannot change. The first render traces the camera samples and keeps the
 * finished pixels without the ball, and for the others each sample's hit, grey base and light
 * answers. Every render then evaluates the node at the kept ball samples, with KeptLights
 * replaying the answers, and sums them into a copy of the finished pixels. Another session,
 * server, size, sample count or set of lights discards what was kept. A preview estimated to
 * exceed the byte limit goes to renderPreview instead.
 */
#include "render/preview_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "scene/lights.h"
#include "session/session.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace qelhost::render {
namespace {

using Clock = std::chrono::steady_clock;

// What illuminate answered for one light at one of the ball's samples.
struct LightAnswer {
    // Direction and color mean something only when lit is not zero; for a light that does not
    // arrive they stay as they were initialised.
    double direction[3];
    double color[3];
    std::int32_t lit;
};

// One camera sample of a pixel where the ball shows in at least one sample.
struct Slot {
    enum Kind : std::uint8_t { Background, Floor, Ball } kind = Background;
    // Read for a Floor slot only. The trace reuses its slots from pixel to pixel, so under the
    // other kinds an earlier floor colour may remain here.
    Vec3 color{}; // the floor's colour there
};

// A camera sample that hit the ball: its ray, its hit and the host's base
// under the node there.
struct BallSample {
    scene::RayHit hit;
    Vec3 dir{};
    Vec3 base{};
};

// The kept samples of one row of pixels, in the order the renderer sums
// them.
struct Row {
    // With 4 samples per pixel and pixels {10, 11}, slots 0 to 3 belong to x = 10 and 4 to 7 to x
    // = 11. Ball samples are numbered through the whole row, and with 3 lights the answers of ball
    // sample 2 start at index 6.
    std::vector<int> pixels; // x of each pixel with a ball sample; its slots follow in order
    std::vector<Slot> slots; // samples per pixel slots for each of those pixels
    std::vector<BallSample> balls;
    std::vector<LightAnswer> answers; // one per light of the scene for each ball sample

    // Counts capacity, which is what is really allocated, rather than the elements in use.
    std::size_t bytes() const {
        return pixels.capacity() * sizeof(int) + slots.capacity() * sizeof(Slot) +
               balls.capacity() * sizeof(BallSample) + answers.capacity() * sizeof(LightAnswer);
    }
};

// Every field of two light lists alike (the source line aside, which
// changes nothing on the ball).
bool sameLights(const std::vector<scene::LightDesc> &a, const std::vector<scene::LightDesc> &b) {
    // A field added to LightDesc must join the comparison below.
    static_assert(sizeof(scene::LightDesc) == 152, "compare the new field of LightDesc here");
    // Lights are compared place by place, since the kept answers are indexed by a light's place:
    // the same lights in another order do not match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const scene::LightDesc &x = a[i], &y = b[i];
        if (x.name != y.name || x.kind != y.kind || x.color != y.color || x.intensity != y.intensity ||
            x.direction != y.direction || x.position != y.position || x.coneAngle != y.coneAngle ||
            x.edgeAngle != y.edgeAngle || x.falloff != y.falloff || x.active != y.active ||
            x.noDiffuse != y.noDiffuse || x.noSpecular != y.noSpecular || x.shadows != y.shadows)
            return false;
    }
    return true;
}

// The preview's lights at one ball sample: a scene light asked at the
// sample's own position answers what was kept for it; anything else (another
// position, the pseudo-lights, light samples and the rays the node casts)
// is asked of the scene.
class KeptLights : public Illumination {
public:
    // Only references and pointers are stored, so the answers and the position must outlive this
    // object.
    KeptLights(const scene::SceneIllumination &scene, const SceneModel &model, const LightAnswer *answers,
               std::size_t count, const double at[3])
        : scene_(scene), model_(model), answers_(answers), count_(count), at_(at) {}

    // The position must match exactly, because a light's direction, colour and shadow hold for
    // that one point; a node that asks from a displaced point gets a fresh answer.
    std::int32_t illuminate(const LWNodalAccess &access, LWItemID light, const double position[3],
                            double direction[3], double color[3]) const override {
        if (position[0] == at_[0] && position[1] == at_[1] && position[2] == at_[2]) {
            if (const SceneLight *l = model_.light(light)) {
                // The light's place in the model's list is also its place among the sample's
                // answers: the third light gives 2. A pointer before the list would turn into a
                // huge unsigned number and fail the range test, ending at the scene like any other
                // unkept light.
                const auto index = static_cast<std::size_t>(l - model_.lights().data());
                if (index < count_) {
                    const LightAnswer &a = answers_[index];
                    // As the scene answers: nothing is written for a light that does not arrive.
                    if (!a.lit) return 0;
                    for (int k = 0; k < 3; ++k) {
                        direction[k] = a.direction[k];
                        color[k] = a.color[k];
                    }
                    return a.lit;
                }
            }
        }
        return scene_.illuminate(access, light, position, direction, color);
    }
    // This and the next two calls go straight to the scene: their origins, directions or sample
    // callbacks come from the caller at each evaluation, so no answer could be kept beforehand.
    double rayCast(const LWNodalAccess &access, const double origin[3], const double direction[3]) const override {
        return scene_.rayCast(access, origin, direction);
    }
    double rayShade(const LWNodalAccess &access, const double origin[3], const double direction[3],
                    LWShaderAccess *hit) const override {
        return scene_.rayShade(access, origin, direction, hit);
    }
    double illuminateSample(const LWNodalAccess &access, LWItemID light, const double position[3],
                            double direction[3], LightSampleFunc *func, void *userData) const override {
        return scene_.illuminateSample(access, light, position, direction, func, userData);
    }

private:
    const scene::SceneIllumination &scene_;
    const SceneModel &model_;
    const LightAnswer *answers_;
    std::size_t count_;
    const double *at_;
};

// The most a kept sample of the ball can take, for the estimate made before
// tracing: the ball covers less than a quarter of the image.
std::size_t estimatedBytes(int size, int spp, std::size_t lights) {
    // Each factor is widened before multiplying, as 8192 x 8192 x 32 is already 2^31, one more
    // than a 32-bit int holds. At 256 pixels and 4 samples there are 262144 samples, of which
    // 65536 are charged as ball samples, each with its slot and one answer per light; the floats
    // of the finished image come on top.
    const std::size_t samples = static_cast<std::size_t>(size) * static_cast<std::size_t>(size) *
                                static_cast<std::size_t>(spp);
    return samples / 4 * (sizeof(BallSample) + sizeof(Slot) + lights * sizeof(LightAnswer)) +
           static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 3 * sizeof(float);
}

// Zero asks for all the threads TBB allows, and a larger request is cut to that number: where 8
// are allowed, both 0 and 16 give 8.
int threadsFor(int asked) {
    const int available =
        static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
    return asked > 0 ? std::min(asked, available) : available;
}

} // namespace

// The samples of one trace together with the key they were traced for. The session is held for its
// address alone, which serves compares and nothing here follows.
struct PreviewCache::Kept {
    // What the samples were traced for.
    const NodeSession *session = nullptr;
    std::string server;
    int size = 0;
    int samplesPerPixel = 0;
    std::vector<scene::LightDesc> lights;

    // The number of answers per ball sample, and so the step from one sample's answers to the next
    // in Row::answers. It is taken from the model the lights were built into, whose ids and order
    // the answers follow.
    std::size_t lightCount = 0;
    Image fixed; // the pixels without a ball sample, final; the others are rendered each time
    std::vector<Row> rows;
    std::size_t bytes = 0;

    // The node's own settings are left out on purpose, since nothing kept depends on them, and so
    // is the thread count. The server's name counts because the server decides the preview kind,
    // and with it the base kept for each ball sample.
    bool serves(const NodeSession &s, const std::string &name, const PreviewSettings &settings) const {
        return session == &s && server == name && size == settings.size &&
               samplesPerPixel == settings.samplesPerPixel && sameLights(lights, settings.lights);
    }
};

PreviewCache::PreviewCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}
// Defined below Kept, because destroying the kept samples needs the complete type.
PreviewCache::~PreviewCache() = default;

void PreviewCache::clear() { kept_.reset(); }

// Zero also after a render that went to renderPreview or whose samples turned out larger than the
// limit.
std::size_t PreviewCache::bytes() const { return kept_ ? kept_->bytes : 0; }

// The settings are checked before the kept samples are touched, so a refused request leaves them
// in place for the next one.
Image PreviewCache::render(NodeSession &session, const PreviewSettings &settings, RenderStats *stats) {
    checkPreviewSize(settings.size);
    if (settings.samplesPerPixel < 1 || settings.samplesPerPixel > MaxSamplesPerPixel)
        throw RenderError("samples per pixel must be 1 to " + std::to_string(MaxSamplesPerPixel) + ", not " +
                          std::to_string(settings.samplesPerPixel));
    if (settings.threads < 0) throw RenderError("the thread count cannot be negative");
    NodeInstance &node = session.node();
    const std::string &server = node.server().name;
    // Dropped before the new trace, so that the old samples and the new are not in memory
    // together.
    if (kept_ && !kept_->serves(session, server, settings)) kept_.reset();
    const bool traced = !kept_;
    if (traced && estimatedBytes(settings.size, settings.samplesPerPixel, settings.lights.size()) > maxBytes_)
        return renderPreview(session, settings, stats);

    // The world is made again each time (a sphere and a plane), so that the
    // host's scene is the preview's and the node's own rays find the ball.
    const scene::SceneDesc desc = shaderBallScene(settings.size, settings.lights);
    SceneModel &model = session.host().scene();
    const scene::SceneWorld world = scene::buildWorld(desc, model);
    const scene::SceneIllumination illumination(model, world);
    const Camera camera = makeCamera(desc.camera, settings.size, settings.size);
    const double angle = pixelAngle(camera);
    const LWItemID ballId = model.findObject("Ball")->id;
    // Kept hits name their object by its index in this list. They stay good in a rebuilt world
    // because the same description is built in the same order each time.
    const auto &objects = world.tracer->objects();

    const PreviewKind kind = previewKindFor(node.server());
    const int spp = settings.samplesPerPixel;
    const double inverse = 1.0 / spp;
    const int threads = threadsFor(settings.threads);
    // Each task counts in locals and adds its totals here once, at its end, so that threads do not
    // contend for these at every sample.
    std::atomic<std::uint64_t> primary{0}, shadow{0}, casts{0}, shaded{0}, nonFinite{0};
    const auto started = Clock::now();
    // Both passes run in this arena, which holds them to the thread count worked out above.
    tbb::task_arena arena(threads);

    if (traced) {
        // Filled as a local and moved into kept_ only when complete, so a trace that throws leaves
        // the cache empty rather than half filled.
        auto kept = std::make_unique<Kept>();
        kept->session = &session;
        kept->server = server;
        kept->size = settings.size;
        kept->samplesPerPixel = spp;
        kept->lights = settings.lights;
        kept->lightCount = model.lights().size();
        kept->fixed = Image(settings.size, settings.size);
        kept->rows.resize(static_cast<std::size_t>(settings.size));
        Kept &k = *kept;
        const GreyShader floor = previewFloor(model);
        const GreyShader base(model, previewBaseAlbedo(kind));
        // The floor and background, the ball's hits, its base and every
        // light's answer there, row by row.
        arena.execute([&] {
            // Tasks get separate ranges of rows, and each writes only its own rows and pixels, so
            // the kept data needs no lock.
            tbb::parallel_for(tbb::blocked_range<int>(0, settings.size), [&](const tbb::blocked_range<int> &r) {
                scene::RayCounts counts;
                scene::countRaysInto(&counts);
                // TBB answers a negative index for a thread outside any arena; such a thread
                // counts as 0.
                const int thread = std::max(0, tbb::this_task_arena::current_thread_index());
                std::vector<PixelOffset> offsets(static_cast<std::size_t>(spp));
                std::vector<Slot> pixel(static_cast<std::size_t>(spp));
                std::uint64_t rays = 0;
                LWNodalAccess access;
                for (int y = r.begin(); y != r.end(); ++y) {
                    Row &row = k.rows[static_cast<std::size_t>(y)];
                    for (int x = 0; x < settings.size; ++x) {
                        // The seed comes from the pixel alone, so the sample positions do not
                        // depend on how the rows are shared among threads.
                        stratifiedOffsets(spp, pixelSeed(x, y, 0), offsets.data());
                        const std::size_t ballsBefore = row.balls.size();
                        for (int s = 0; s < spp; ++s) {
                            Slot &slot = pixel[static_cast<std::size_t>(s)];
                            const PixelOffset &o = offsets[static_cast<std::size_t>(s)];
                            const Vec3 dir = cameraRay(camera, x + o.x, y + o.y);
                            ++rays;
                            const auto hit = world.tracer->intersect(camera.position, dir);
                            // Set before the hit is tested, since the slot still holds the kind of
                            // the previous pixel's sample.
                            slot.kind = Slot::Background;
                            if (!hit) continue;
                            primarySample(access, camera.position, dir, *hit, objects[hit->object].singleSided, 0, x,
                                          y, angle, thread);
                            const SampleScope scope(illumination, access);
                            if (hit->item != ballId) {
                                slot.kind = Slot::Floor;
                                slot.color = floor.shade(access);
                                continue;
                            }
                            slot.kind = Slot::Ball;
                            // An index rather than a pointer, because the pushes below may move
                            // the vector's storage. The address is taken only once all of this
                            // sample's answers are in.
                            const std::size_t first = row.answers.size();
                            // Answers are stored in the order of light ids, which is how
                            // KeptLights finds them again.
                            for (std::size_t i = 0; i < k.lightCount; ++i) {
                                LightAnswer a{};
                                a.lit = illumination.illuminate(access, SceneModel::lightId(i), access.wPos,
                                                                a.direction, a.color);
                                row.answers.push_back(a);
                            }
                            BallSample ball{*hit, dir, {0.0, 0.0, 0.0}};
                            // Diffuse keeps a black base, which previewBallColor ignores for that
                            // kind.
                            if (kind != PreviewKind::Diffuse) {
                                // The base takes the answers just kept, not a second shadow ray.
                                const KeptLights lights(illumination, model, &row.answers[first], k.lightCount,
                                                        access.wPos);
                                const SampleScope kept(lights, access);
                                ball.base = base.shade(access);
                            }
                            row.balls.push_back(ball);
                        }
                        // One ball sample is enough to keep all of the pixel's slots, floor and
                        // background too. Floating-point sums depend on their order, so the whole
                        // pixel is added up again, sample by sample, instead of starting from a
                        // partial sum.
                        if (row.balls.size() != ballsBefore) {
                            row.pixels.push_back(x);
                            row.slots.insert(row.slots.end(), pixel.begin(), pixel.end());
                            continue;
                        }
                        double sum[3] = {0.0, 0.0, 0.0};
                        for (const Slot &slot : pixel) {
                            const Vec3 &c = slot.kind == Slot::Background ? PreviewBackground : slot.color;
                            for (int ch = 0; ch < 3; ++ch) sum[ch] += c[static_cast<std::size_t>(ch)];
                        }
                        // Only pixels without the ball are written here. The others are filled in
                        // the copy made for each render.
                        float *out = k.fixed.at(x, y);
                        for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<float>(sum[ch] * inverse);
                    }
                    // Vectors grown by pushing may hold spare room, which would count against the
                    // byte limit for as long as the samples are kept.
                    row.pixels.shrink_to_fit();
                    row.slots.shrink_to_fit();
                    row.balls.shrink_to_fit();
                    row.answers.shrink_to_fit();
                }
                // The counts are a local of this task, so the thread must stop counting into them
                // before they go out of scope.
                scene::countRaysInto(nullptr);
                primary += rays;
                shadow += counts.shadowTests;
            });
        });
        k.bytes = sizeof(Kept) + k.fixed.rgb.capacity() * sizeof(float) + k.rows.capacity() * sizeof(Row);
        for (const Row &row : k.rows) k.bytes += row.bytes();
        kept_ = std::move(kept);
    }

    // The node at every kept ball sample, summed into its pixel in the
    // renderer's order.
    Kept &k = *kept_;
    // A copy, so that the kept image stays as traced for the next render.
    Image image = k.fixed;
    {
        // The pass surrounds the parallel loop: init and newTime are done before any thread
        // evaluates the node, and cleanup runs after the last has finished.
        const PreviewPass pass(session.host(), node);
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, settings.size), [&](const tbb::blocked_range<int> &r) {
                scene::RayCounts counts;
                scene::countRaysInto(&counts);
                const int thread = std::max(0, tbb::this_task_arena::current_thread_index());
                std::uint64_t samples = 0, bad = 0;
                LWNodalAccess access;
                for (int y = r.begin(); y != r.end(); ++y) {
                    const Row &row = k.rows[static_cast<std::size_t>(y)];
                    // Two cursors replay the row in the order it was stored: slot moves on at
                    // every sample, b only at a ball sample. With b at 5, the slots Floor, Ball,
                    // Ball, Background use ball samples 5 and 6 and leave b at 7.
                    const Slot *slot = row.slots.data();
                    std::size_t b = 0;
                    for (const int x : row.pixels) {
                        double sum[3] = {0.0, 0.0, 0.0};
                        for (int s = 0; s < spp; ++s, ++slot) {
                            if (slot->kind == Slot::Background) {
                                for (int ch = 0; ch < 3; ++ch) sum[ch] += PreviewBackground[static_cast<std::size_t>(ch)];
                                continue;
                            }
                            ++samples;
                            Vec3 color = slot->color;
                            if (slot->kind == Slot::Ball) {
                                const BallSample &ball = row.balls[b];
                                // Fills the access from the kept ray and hit, as the trace did, so
                                // no camera ray is traced again.
                                primarySample(access, camera.position, ball.dir, ball.hit,
                                              objects[ball.hit.object].singleSided, 0, x, y, angle, thread);
                                const KeptLights lights(illumination, model, &row.answers[b * k.lightCount],
                                                        k.lightCount, access.wPos);
                                const SampleScope scope(lights, access);
                                // A new value for each sample, so an output the node does not set
                                // reads as black and not as the previous sample's.
                                HostValue value;
                                node.evaluateInto(&access, value);
                                const Vec3 out = value.set ? Vec3{value.data[0], value.data[1], value.data[2]}
                                                           : Vec3{0.0, 0.0, 0.0};
                                color = previewBallColor(kind, ball.base, out);
                                ++b;
                            }
                            // A sample with an infinite or NaN channel is counted once, however
                            // many channels are affected, and still goes into the sum, so the
                            // pixel shows it.
                            if (!std::isfinite(color[0]) || !std::isfinite(color[1]) || !std::isfinite(color[2])) ++bad;
                            for (int ch = 0; ch < 3; ++ch) sum[ch] += color[static_cast<std::size_t>(ch)];
                        }
                        float *out = image.at(x, y);
                        for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<float>(sum[ch] * inverse);
                    }
                }
                scene::countRaysInto(nullptr);
                shadow += counts.shadowTests;
                casts += counts.rayCasts;
                shaded += samples;
                nonFinite += bad;
            });
        });
    }
    // A render from kept samples reports no primary rays, and its shadow tests are only those made
    // while the node is evaluated. The samples shaded are the floor and ball samples of the pixels
    // the ball touches. The time covers the trace, if there was one, and the node's pass, but not
    // the building of the world.
    if (stats) {
        *stats = RenderStats{};
        stats->primaryRays = primary;
        stats->shadowTests = shadow;
        stats->rayCasts = casts;
        stats->samplesShaded = shaded;
        stats->nonFinite = nonFinite;
        stats->seconds = std::chrono::duration<double>(Clock::now() - started).count();
        stats->threads = threads;
    }
    // The estimate let the trace go ahead, but the measured size decides whether it is kept. The
    // image is a separate copy and outlives the samples; k must not be used after this.
    if (k.bytes > maxBytes_) kept_.reset();
    return image;
}

} // namespace qelhost::render
