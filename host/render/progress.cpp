/*
 * Draws a one-line terminal bar from unit counts that several threads may report, and decides
 * whether a stream suits the bar or per-frame log lines. Each advance adds to an atomic count,
 * then redraws only if the delay has passed, the percentage or second has changed and the drawing
 * flag is free. That flag also guards the plain drawn_ field, and finish takes it to close the
 * line.
 */
#include "render/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "platform/platform.h"

namespace qelhost::render {

bool progressWanted(std::FILE *stream, bool quiet) { return !quiet && platform::isTerminal(stream); }

bool frameLogWanted(std::FILE *stream, bool quiet, bool json) {
    return !quiet && !json && !platform::isTerminal(stream);
}

ProgressBar::ProgressBar(std::ostream &out, std::string label, long total, double delay)
    : out_(out), label_(std::move(label)), total_(std::max(total, 1l)), delay_(delay) {}

std::string ProgressBar::clock(double seconds) {
    // Rounding comes before the choice of form, so 3599.6 seconds gives 1:00:00, not 60:00; NaN,
    // infinite and negative times give 0:00.
    const long s = std::isfinite(seconds) && seconds > 0 ? std::lround(seconds) : 0;
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

std::string ProgressBar::text(const std::string &label, long done, long total, double elapsed, int width) {
    total = std::max(total, 1l);
    // Keeps filled within width, since a negative width - filled would become a huge string length
    // in the cast.
    done = std::clamp(done, 0l, total);
    const int filled = static_cast<int>(done * width / total);
    const int percent = static_cast<int>(done * 100 / total);
    char tail[8];
    std::snprintf(tail, sizeof tail, "%4d%%", percent);
    std::string out = label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(width - filled), '-') + "]" + tail + "  " + clock(elapsed) +
                      " spent";
    if (done == total) return out;
    // Assumes the pace so far holds: 42 of 100 units in 12 seconds leaves 12 * 58 / 42, about
    // 16.6, shown as 0:17.
    if (done > 0 && elapsed >= 1.0)
        out += ", " + clock(elapsed * static_cast<double>(total - done) / static_cast<double>(done)) + " left";
    else
        out += ", -:-- left";
    return out;
}

double ProgressBar::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressBar::advance(long units) {
    const long done = done_.fetch_add(units, std::memory_order_relaxed) + units;
    const double seconds = elapsed();
    if (seconds < delay_) return;
    // Redrawn when the percentage or the second changes.
    const long shown = static_cast<long>(std::min(done, total_) * 100 / total_) * 100000 + static_cast<long>(seconds);
    if (shown == lastShown_.load(std::memory_order_relaxed)) return;
    if (drawing_.test_and_set(std::memory_order_acquire)) return; // another thread is drawing
    lastShown_.store(shown, std::memory_order_relaxed);
    draw(done);
    drawing_.clear(std::memory_order_release);
}

void ProgressBar::setLabel(std::string label) { label_ = std::move(label); }

void ProgressBar::draw(long done) {
    drawn_ = true;
    // The line is cleared to its end, since a new text may be shorter.
    out_ << '\r' << text(label_, done, total_, elapsed()) << "\x1b[K" << std::flush;
}

void ProgressBar::finish() {
    if (finished_) return;
    finished_ = true;
    // Waits where advance would give up, because the closing line must be drawn and must not mix
    // with a redraw under way.
    while (drawing_.test_and_set(std::memory_order_acquire)) {
    }
    if (drawn_ || elapsed() >= delay_) {
        draw(total_);
        out_ << '\n' << std::flush;
    }
    drawing_.clear(std::memory_order_release);
}

} // namespace qelhost::render
