/*
 * Builds the text of a progress line and of the blanks that wipe it, leaving the printing to the
 * caller.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

constexpr int kBarWidth = 30;
constexpr int kNarrowestBar = 10;

std::string bar(long done, long all, int width) {
    // With 120 of 400 and a width of 30 this gives 9. An unknown total gives an empty bar instead
    // of a division by 0.
    const int filled = all > 0 ? static_cast<int>(static_cast<double>(width) * done / all) : 0;
    return "[" + std::string(static_cast<size_t>(std::clamp(filled, 0, width)), '#') +
           std::string(static_cast<size_t>(width - std::clamp(filled, 0, width)), ' ') + "]";
}

}  // namespace

std::string progress_line(long done, long all, double rate, int width) {
    char counts[64], pace[64];
    std::snprintf(counts, sizeof counts, " %ld/%ld records", done, all);
    const long left = rate > 0 ? static_cast<long>((all - done) / rate) : 0;
    std::snprintf(pace, sizeof pace, "  %.1f/s  %ld:%02ld left ", rate, left / 60, left % 60);
    const std::string full = std::string(counts) + pace;
    if (width <= 0) return bar(done, all, kBarWidth) + full;
    const int room = width - 1;   // the last column would wrap on some terminals
    for (const std::string& tail : {full, std::string(counts) + " "}) {
        // For 120/400 at 35.2/s the full tail takes 36 columns: a width of 60 leaves a bar of 21,
        // while 48 leaves only 9, so the shorter tail is tried and gets 28.
        const int bar_width = std::min(kBarWidth, room - 2 - static_cast<int>(tail.size()));
        if (bar_width >= kNarrowestBar) return bar(done, all, bar_width) + tail;
    }
    std::string counts_only = std::string(counts).substr(1);
    return counts_only.substr(0, static_cast<size_t>(std::max(room, 0)));
}

std::string clearing_line(int width) {
    return "\r" + std::string(static_cast<size_t>(std::max(width - 1, 0)), ' ') + "\r";
}

}  // namespace cli
