// A progress bar for long renders, drawn on one line of a terminal. Render
// threads report finished tiles; whichever thread finds the bar free redraws
// it and the others carry on, so nobody waits for the terminal.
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

class ProgressBar {
public:
    // A bar over `total` units with `label` before it, drawn on `out`.
    ProgressBar(std::ostream &out, std::string label, long total);
    // Counts finished units; safe from any thread.
    void advance(long units = 1);
    // Draws the full bar and ends its line.
    void finish();

    // The bar's text for `done` of `total` units: "label [####----]  42%".
    static std::string text(const std::string &label, long done, long total, int width = 30);

private:
    void draw(long done);

    std::ostream &out_;
    std::string label_;
    long total_;
    std::atomic<long> done_{0};
    std::atomic<int> lastPercent_{-1};
    std::atomic_flag drawing_ = ATOMIC_FLAG_INIT;
    bool finished_ = false;
};

} // namespace qelhost::render
