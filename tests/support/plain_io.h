// The plain or the buffered way of moving bytes for one scope: the earlier
// choice comes back however the scope is left.
#pragma once

#include "engine/io_mode.h"

namespace testsupport {

class PlainIo {
public:
    explicit PlainIo(bool on = true) : was_(engine_io::plain()) { engine_io::set_plain(on); }
    ~PlainIo() { engine_io::set_plain(was_); }
    PlainIo(const PlainIo&) = delete;
    PlainIo& operator=(const PlainIo&) = delete;

private:
    bool was_;
};

}  // namespace testsupport
