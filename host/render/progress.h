// A progress bar for long work, drawn on one line of a terminal with the time
// spent and the time left. Worker threads report finished units; whichever
// thread finds the bar free redraws it and the others carry on, so nobody
// waits for the terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iosfwd>
#include <string>

namespace qelhost::render {

// Whether a progress bar belongs on the stream: only on a terminal,
// and never when the user asked for quiet.
bool progressWanted(std::FILE *stream, bool quiet);
// Whether a render says each frame in a line on the stream instead: where no
// bar is drawn (a farm's log file), unless the user asked for quiet or for
// the same lines as JSON.
bool frameLogWanted(std::FILE *stream, bool quiet, bool json);

// Work shorter than this shows no bar where a bar would only flicker
// (previews and plots).
inline constexpr double SlowWorkSeconds = 0.5;

class ProgressBar {
public:
    // A bar over `total` units with `label` before it, drawn on `out`. Work
    // that is over within `delay` seconds draws nothing at all.
    ProgressBar(std::ostream &out, std::string label, long total, double delay = 0.0);
    // Counts finished units; safe from any thread.
    void advance(long units = 1);
    // A new label, between pieces of work (no thread is advancing).
    void setLabel(std::string label);
    // Draws the full bar and ends its line (nothing when nothing was drawn
    // and the work took less than the delay).
    void finish();

    // The bar's text for `done` of `total` units after `elapsed` seconds:
    // "label [####------]  42%  0:12 spent, 0:17 left"; the time left is
    // told once a unit is done and a second has passed.
    static std::string text(const std::string &label, long done, long total, double elapsed, int width = 30);
    // Seconds as "M:SS", or "H:MM:SS" from an hour.
    static std::string clock(double seconds);

private:
    double elapsed() const;
    void draw(long done);

    std::ostream &out_;
    std::string label_;
    long total_;
    double delay_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<long> done_{0};
    std::atomic<long> lastShown_{-1}; // percent * 100000 + whole seconds of the last drawing
    std::atomic_flag drawing_ = ATOMIC_FLAG_INIT;
    bool drawn_ = false;
    bool finished_ = false;
};

} // namespace qelhost::render
