// The fault layer: passes every file call on to the calls it replaced,
// counting it first and failing it instead when the fault says so.
#include "platform/testing/file_faults.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/file_calls.h"

namespace plat {

namespace {

// One long-lived object sits between the file layer and the real calls, and the FaultLayer objects
// put it in and take it out. Each operation except close and last_error asks next() for a verdict,
// and only Pass reaches below unchanged. Reads and writes go through transfer(), which alone gives
// Short a meaning of its own; elsewhere Short fails the call just as Fail does. last_error() then
// answers for whichever side failed.
class FaultyCalls final : public FileCalls {
public:
    FileCalls* below = nullptr;   // the calls the layer passes on to
    int depth = 0;                // FaultLayer objects alive
    FileFault fault;
    long calls = 0;
    std::function<void(long)> hook;

    int open(const std::string& path, OpenMode mode, bool keep_writers_out) override {
        return next() == Verdict::Pass ? below->open(path, mode, keep_writers_out) : -1;
    }
    Ended read_at(int fd, void* buf, size_t n, int64_t offset, size_t& done) override {
        return transfer(n, done, [&](size_t asked) { return below->read_at(fd, buf, asked, offset, done); });
    }
    Ended write_at(int fd, const void* buf, size_t n, int64_t offset, size_t& done) override {
        return transfer(n, done, [&](size_t asked) { return below->write_at(fd, buf, asked, offset, done); });
    }
    bool identity(int fd, uint64_t& device, uint64_t& file, int64_t& size, int64_t& modified) override {
        return next() == Verdict::Pass && below->identity(fd, device, file, size, modified);
    }
    Ended truncate(int fd, int64_t size) override {
        return next() == Verdict::Pass ? below->truncate(fd, size) : Ended::Refused;
    }
    int sync(int fd) override { return next() == Verdict::Pass ? below->sync(fd) : -1; }
    int close(int fd) override {
        // Counted without next(): a close never fails here and does not run the hook, so a Once
        // fault whose number falls on a close fails nothing.
        ++calls;
        return below->close(fd);
    }
    int remove(const std::string& path) override { return next() == Verdict::Pass ? below->remove(path) : -1; }
    int make_directory(const std::string& path) override {
        return next() == Verdict::Pass ? below->make_directory(path) : -1;
    }
    int remove_directory(const std::string& path) override {
        return next() == Verdict::Pass ? below->remove_directory(path) : -1;
    }
    int rename(const std::string& from, const std::string& to) override {
        return next() == Verdict::Pass ? below->rename(from, to) : -1;
    }
    int sync_directory(const std::string& dir) override {
        return next() == Verdict::Pass ? below->sync_directory(dir) : -1;
    }
    int lock_file(const std::string& path, bool& held) override {
        return next() == Verdict::Pass ? below->lock_file(path, held) : -1;
    }
    int probe_create(const std::string& dir) override {
        return next() == Verdict::Pass ? below->probe_create(dir) : -1;
    }
    int free_space(const std::string& dir, uint64_t& bytes) override {
        return next() == Verdict::Pass ? below->free_space(dir, bytes) : -1;
    }
    void last_error(FileErrorKind& kind, long& code) override {
        // A real failure keeps the system's cause; a made-up one gets the fault's kind with code
        // 0, as no system error stands behind it.
        if (!made_up_) return below->last_error(kind, code);
        kind = fault.error;
        code = 0;
    }

private:
    enum class Verdict { Pass, Fail, Short };
    // Whether the call that failed last failed here.
    bool made_up_ = false;

    // Counts one call and tells what the fault makes of it.
    Verdict next() {
        ++calls;
        // Runs before the fault is read. A hook that calls set_file_fault with at 1 or more puts
        // the count back to 0, so the present call passes and the next is number 1.
        if (hook) hook(calls);
        Verdict v = Verdict::Pass;
        switch (fault.mode) {
        case FaultMode::Off: break;
        case FaultMode::Once: v = calls == fault.at ? Verdict::Fail : Verdict::Pass; break;
        case FaultMode::ShortOnce: v = calls == fault.at ? Verdict::Short : Verdict::Pass; break;
        case FaultMode::FromThenOn: v = calls >= fault.at ? Verdict::Fail : Verdict::Pass; break;
        }
        // Set anew by each verdict, so an earlier made-up failure does not lend its cause to a
        // later real one.
        made_up_ = v != Verdict::Pass;
        return v;
    }

    // A failed transfer never reaches the file; a short one moves half of
    // what was asked and then fails.
    template <class Call>
    Ended transfer(size_t n, size_t& done, Call call) {
        done = 0;
        switch (next()) {
        case Verdict::Pass: return call(n);
        case Verdict::Fail: return Ended::Refused;
        case Verdict::Short: break;
        }
        // Cleared around the real half so that a failure below reports its own cause. With n =
        // 100, 50 bytes are asked for; if they succeed, done keeps what moved and Stopped is
        // returned as made up.
        made_up_ = false;
        const Ended moved = call(n / 2);
        if (moved != Ended::Done) return moved;
        made_up_ = true;
        return Ended::Stopped;
    }
};

FaultyCalls& layer() {
    // Never deleted, so file calls made while static objects are destroyed at exit still find it.
    static FaultyCalls* calls = new FaultyCalls();
    return *calls;
}

FaultyCalls& layer_in_place() {
    FaultyCalls& l = layer();
    if (l.depth == 0) {
        std::fprintf(stderr, "file faults asked for without a FaultLayer in place\n");
        std::abort();
    }
    return l;
}

}  // namespace

FaultLayer::FaultLayer() {
    FaultyCalls& l = layer();
    // Nested layers share the outermost one's fault, count and hook; installing twice would make
    // below point at the layer itself.
    if (l.depth++ > 0) return;
    l.fault = FileFault{};
    l.calls = 0;
    l.hook = nullptr;
    l.below = set_file_calls(&l);
}

FaultLayer::~FaultLayer() {
    FaultyCalls& l = layer();
    // Only the last layer to go puts the replaced calls back.
    if (--l.depth > 0) return;
    set_file_calls(l.below);
    l.fault = FileFault{};
    l.hook = nullptr;
}

void set_file_fault(FileFault fault) {
    FaultyCalls& l = layer_in_place();
    l.fault = fault.at >= 1 ? fault : FileFault{};
    // Counting restarts here, so at = 1 means the next counted call.
    l.calls = 0;
}

void set_file_fault(long nth, bool short_io) {
    set_file_fault(FileFault{short_io ? FaultMode::ShortOnce : FaultMode::Once, nth});
}

long file_call_count() { return layer_in_place().calls; }

void set_file_call_hook(std::function<void(long)> hook) { layer_in_place().hook = std::move(hook); }

}  // namespace plat
