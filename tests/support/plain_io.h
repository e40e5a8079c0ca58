// The engine's plain path for one scope: every node and record written when it
// changes, nothing kept past a close. For tests that look at a file while its
// index or table is open, or count the file calls of one operation.
#pragma once

#include "engine/io_mode.h"

namespace testsupport {

class PlainIo {
public:
    PlainIo() : was_(engine_io::plain()) { engine_io::set_plain(true); }
    ~PlainIo() { engine_io::set_plain(was_); }
    PlainIo(const PlainIo&) = delete;
    PlainIo& operator=(const PlainIo&) = delete;

private:
    bool was_;
};

}  // namespace testsupport
