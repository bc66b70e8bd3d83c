// A node's preview kept between its edits. What the node's settings cannot
// change is traced once: the camera rays and their hits, the floor and the
// background, the host's base under the ball, and what each preview light
// answers at each of the ball's samples (its shadow ray included). After an
// edit only the node is evaluated again, at the ball's kept samples; a
// change of the lights, the size or the samples per pixel traces all anew.
// The image equals renderPreview's for the same settings bit for bit.
#pragma once

#include <cstddef>
#include <memory>

#include "render/preview.h"

namespace qelhost::render {

class PreviewCache {
public:
    // What one node's kept samples may take (a 256 x 256 preview at 4
    // samples per pixel keeps some 17 MiB); a preview that would need more
    // is rendered whole each time instead.
    static constexpr std::size_t DefaultMaxBytes = std::size_t{32} << 20;

    explicit PreviewCache(std::size_t maxBytes = DefaultMaxBytes);
    ~PreviewCache();
    PreviewCache(const PreviewCache &) = delete;
    PreviewCache &operator=(const PreviewCache &) = delete;

    // The preview of the session's node as it is set now, from the kept
    // samples when they were traced for this session, size, samples per
    // pixel and lights, else traced afresh (and kept, within the bound).
    // The node goes through init, newTime and cleanup as for any preview;
    // the progress bar and the shading time of the settings are not used.
    // The statistics count what this call did: no primary rays when the
    // kept samples served, and then only the samples of the pixels the ball
    // covers as shaded. Throws as renderPreview.
    Image render(NodeSession &session, const PreviewSettings &settings, RenderStats *stats = nullptr);

    // Lets the kept samples go.
    void clear();
    // The bytes the kept samples hold; 0 when none are kept.
    std::size_t bytes() const;

private:
    struct Kept;
    std::unique_ptr<Kept> kept_;
    std::size_t maxBytes_;
};

} // namespace qelhost::render
