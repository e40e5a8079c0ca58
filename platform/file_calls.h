// The file calls the platform layer makes of its backend, as one interface: by
// default the system's (the backend the build compiled), and a layer may be
// put in between that passes them on to the calls it replaced (tests count
// them and make them fail there). Only the calls that can fail and the closes
// go through here; the questions that cannot fail (whether a file exists, the
// lock's holder) and a write's learning of which file it changed go to the
// backend directly. Nothing outside platform/ includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace plat {

// How a call that can change a file ended.
enum class Ended {
    Done,      // every byte asked for moved (a read: up to the end of the file)
    Failed,    // the system failed it: the file may have changed, whatever
               // moved before (done) says
    Stopped,   // a transfer that moved done bytes and then failed: nothing
               // past them reached the file
    Refused,   // failed before it reached the file, which is as it was
};

// The contracts of the backend's calls of the same names (backend.h); a
// failure leaves its cause for last_error.
class FileCalls {
public:
    virtual ~FileCalls() = default;
    virtual int open(const std::string& path, OpenMode mode, bool keep_writers_out) = 0;
    virtual Ended read_at(int fd, void* buf, size_t n, int64_t offset, size_t& done) = 0;
    virtual Ended write_at(int fd, const void* buf, size_t n, int64_t offset, size_t& done) = 0;
    virtual bool identity(int fd, uint64_t& device, uint64_t& file, int64_t& size, int64_t& modified) = 0;
    virtual Ended truncate(int fd, int64_t size) = 0;
    virtual int sync(int fd) = 0;
    // Releases the descriptor in every case.
    virtual int close(int fd) = 0;
    virtual int remove(const std::string& path) = 0;
    virtual int make_directory(const std::string& path) = 0;
    virtual int remove_directory(const std::string& path) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int sync_directory(const std::string& dir) = 0;
    virtual int lock_file(const std::string& path, bool& held) = 0;
    virtual int probe_create(const std::string& dir) = 0;
    virtual int free_space(const std::string& dir, uint64_t& bytes) = 0;
    // The cause of the call that failed last (code 0: one the system did not
    // make, told in words of this layer).
    virtual void last_error(FileErrorKind& kind, long& code) = 0;
};

// Makes calls the ones made from now on (nullptr: the system's again) and
// returns the ones they replace.
FileCalls* set_file_calls(FileCalls* calls);

}  // namespace plat
