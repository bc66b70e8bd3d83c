// A node's saved blocks, through the module: the first byte picks the node
// (and the storage form), the rest is what its load reads. A load that takes
// the blocks is saved in both forms; each save loads into a fresh node whose
// text save matches the first one; and one sample of the loaded node is
// finite whenever its saved values lie within +-10.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <exception>

#include "fuzz_support.h"
#include "core/sample.h"
#include "storage/storage.h"

namespace {

using qelhost::StorageForm;

std::string save(qelhost::NodeInstance &node, StorageForm form) {
    qelhost::SaveSession session(form);
    if (const LWError e = node.save(session.state())) qelfuzz::fault(std::string("save failed: ") + e);
    std::string bytes = session.bytes();
    if (session.error()) qelfuzz::fault("a save cannot be written: " + session.error()->message());
    return bytes;
}

// Loads `bytes` into a fresh node; false when the load refuses them.
bool load(qelhost::NodeSession &session, std::string_view bytes, StorageForm form) {
    qelhost::LoadSession in{std::string(bytes), form, "fuzz"};
    const LWError refused = session.node().load(in.state());
    return !in.error() && !refused;
}

// Whether every number the save holds (parameter values, envelope keys, the
// model's own floats) lies within +-10, 1000 %: what a user can reach in the
// panel and beyond. Far larger values (a colour of 1e107 times highlights of
// 1e298) overflow to infinity as any product would; that is no fault, so the
// finite check is kept to values of this size.
bool plausibleValues(const std::string &text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key != "Valu" && key != "Key" && key != "IOR1" && key != "IOR2") continue;
        for (std::string word; words >> word;) {
            char *end = nullptr;
            const double v = std::strtod(word.c_str(), &end);
            if (!(std::fabs(v) <= 10.0)) return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const char *server = qelfuzz::Servers[data[0] % qelfuzz::ServerCount];
    const StorageForm form = (data[0] & 0x80) ? StorageForm::Binary : StorageForm::Text;
    const std::string_view blocks = qelfuzz::bytesOf(data + 1, size - 1);

    qelhost::NodeSession first(qelfuzz::module(), server, {});
    if (!load(first, blocks, form)) return 0;
    const std::string text = save(first.node(), StorageForm::Text);
    const std::string binary = save(first.node(), StorageForm::Binary);
    for (const auto &[bytes, kind] : {std::pair{text, StorageForm::Text}, std::pair{binary, StorageForm::Binary}}) {
        qelhost::NodeSession again(qelfuzz::module(), server, {});
        if (!load(again, bytes, kind)) qelfuzz::fault(std::string(server) + ": a save does not load again", text);
        const std::string resaved = save(again.node(), StorageForm::Text);
        if (resaved != text)
            qelfuzz::fault(std::string(server) + ": the two saves disagree", text + "\n=== reloaded and saved\n" + resaved);
    }

    // One sample under one light, head on.
    qelhost::SceneModel &scene = first.host().scene();
    qelhost::SceneLight light;
    light.name = "Light1";
    scene.addLight(light);
    qelhost::SceneObject object;
    object.name = "Sample";
    qelhost::SampleSpec spec;
    spec.object = scene.addObject(object);
    spec.normal = {0, 0, 1};
    spec.raySource = {0, 0, 1};
    spec.rayDir = {0, 0, -1};
    LWNodalAccess access = qelhost::makeAccess(spec);
    const qelhost::SimpleIllumination illumination(scene);
    qelhost::Vec3 color{};
    try {
        color = qelhost::shadeOneSample(first.node(), illumination, access, false, 0.0, scene.framesPerSecond);
    } catch (const std::exception &e) {
        qelfuzz::fault(std::string(server) + ": a loaded node does not render: " + e.what(), text);
    }
    if (plausibleValues(text) && !(std::isfinite(color[0]) && std::isfinite(color[1]) && std::isfinite(color[2])))
        qelfuzz::fault(std::string(server) + ": a sample is not finite", text);
    return 0;
}
