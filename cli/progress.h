// The progress line that convert shows on a terminal.
#pragma once

#include <string>

namespace cli {

// "[#####     ] 120/400 records  35.2/s  0:07 left ": the bar 30 wide
// where the terminal is width columns wide (0: not known) and that fits,
// narrower where it does not, and without the rate and the time left where
// even a bar of 10 does not fit. Always shorter than width, so that the
// terminal never starts a new line for it.
std::string progress_line(long done, long all, double rate, int width);

// What clears a progress line on a terminal width columns wide: back to its
// start, blanks over it, back again.
std::string clearing_line(int width);

}  // namespace cli
