// A tiny render of a parsed scene: whatever the scene, building the world,
// the nodes' init and an 8x6 image at one sample per pixel end cleanly.
#include <cmath>
#include <cstdint>
#include <exception>

#include "fuzz_support.h"
#include "render/scene_render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qelhost::scene::SceneDesc desc;
    try {
        desc = qelhost::scene::parseScene(qelfuzz::bytesOf(data, size), "fuzz.scene", QEL_SOURCE_DIR "/tests/data/scenes");
    } catch (const std::exception &) {
        return 0;
    }
    try {
        qelhost::render::SceneRenderer renderer(qelfuzz::module(), std::move(desc));
        qelhost::render::RenderSettings settings;
        settings.threads = 1;
        renderer.begin(LWINIT_RENDER);
        renderer.setFrame(0);
        const qelhost::render::Image image = renderer.render(8, 6, settings);
        renderer.end();
        if (image.rgb.size() != 8u * 6u * 3u) qelfuzz::fault("the image has the wrong size");
    } catch (const std::exception &) {
    }
    return 0;
}
