// Scene files in either form: parsing never crashes, and a scene that reads
// converts to text, then binary, then text again, with the two texts the same.
#include <cstdint>
#include <exception>

#include "fuzz_support.h"
#include "core/host.h"
#include "scene/network.h"
#include "scene/scene_file.h"

namespace {

std::string convert(std::string_view bytes, const char *source, qelhost::StorageForm form) {
    qelhost::Host host;
    host.setPanelService(qelhost::panelService());
    return qelhost::scene::convertScene(bytes, source, form, host, qelfuzz::module());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes = qelfuzz::bytesOf(data, size);
    try {
        // Meshes are looked for among the test data (cube.obj and others).
        qelhost::scene::parseScene(bytes, "fuzz.scene", QEL_SOURCE_DIR "/tests/data/scenes");
    } catch (const std::exception &) {
    }
    std::string first;
    try {
        first = convert(bytes, "fuzz.scene", qelhost::StorageForm::Text);
    } catch (const std::exception &) {
        return 0; // refused: fine, as long as it was refused cleanly
    }
    std::string binary, second;
    try {
        binary = convert(first, "first.scene", qelhost::StorageForm::Binary);
        second = convert(binary, "binary.scene", qelhost::StorageForm::Text);
    } catch (const std::exception &e) {
        qelfuzz::fault(std::string("a converted scene does not convert again: ") + e.what(), first);
    }
    if (second != first) qelfuzz::fault("text -> binary -> text changed the scene", first + "\n=== became\n" + second);
    return 0;
}
