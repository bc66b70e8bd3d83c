#include "render/progress.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "platform/platform.h"

namespace qelhost::render {

bool progressWanted(std::FILE *stream, bool quiet) { return !quiet && platform::isTerminal(stream); }

ProgressBar::ProgressBar(std::ostream &out, std::string label, long total)
    : out_(out), label_(std::move(label)), total_(std::max(total, 1l)) {}

std::string ProgressBar::text(const std::string &label, long done, long total, int width) {
    total = std::max(total, 1l);
    done = std::clamp(done, 0l, total);
    const int filled = static_cast<int>(done * width / total);
    const int percent = static_cast<int>(done * 100 / total);
    char tail[8];
    std::snprintf(tail, sizeof tail, "%4d%%", percent);
    return label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '-') + "]" + tail;
}

void ProgressBar::advance(long units) {
    const long done = done_.fetch_add(units, std::memory_order_relaxed) + units;
    const int percent = static_cast<int>(std::min(done, total_) * 100 / total_);
    if (percent == lastPercent_.load(std::memory_order_relaxed)) return;
    if (drawing_.test_and_set(std::memory_order_acquire)) return; // another thread is drawing
    lastPercent_.store(percent, std::memory_order_relaxed);
    draw(done);
    drawing_.clear(std::memory_order_release);
}

void ProgressBar::draw(long done) {
    out_ << '\r' << text(label_, done, total_) << std::flush;
}

void ProgressBar::finish() {
    if (finished_) return;
    finished_ = true;
    while (drawing_.test_and_set(std::memory_order_acquire)) {
    }
    draw(total_);
    out_ << '\n' << std::flush;
    drawing_.clear(std::memory_order_release);
}

} // namespace qelhost::render
