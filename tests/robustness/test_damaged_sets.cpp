// Damaged old sets: each damage, laid into a small set of its version by hand,
// ends the conversion run with its defined outcome (a conversion of what the
// files still hold, a refusal on the status line, a report that the new set
// is incomplete, or a fatal stop with its message), never with a crash or a
// hang, and the old files stay as they were.
#include <gtest/gtest.h>

#include <functional>

#include "platform/byte_order.h"
#include "robustness/old_sets.h"
#include "support/temp_dir.h"

namespace robustness {
namespace {

using Bytes = std::vector<uint8_t>;

// Offsets of the small sets' files (see write_small_set): header lengths of the
// tables, node 1 of an index, block n of a text file.
constexpr size_t kHeader3 = 32 * 3 + 33, kHeader5 = 32 * 6 + 33, kHeader6 = 32 * 7 + 33;
constexpr size_t kStoreHeader = 32 * 6 + 33;
constexpr size_t kNode1 = 512;
constexpr size_t block(size_t n) { return n * 1006; }

struct Case {
    const char* what;
    int version;
    const char* file;
    std::function<void(Bytes&)> damage;
    const char* status;   // the run's status line, or null for a fatal stop
    const char* message;  // a fatal stop's message (part of it)
};

const Case kCases[] = {
    // A table cut inside its last record is read as the whole records it holds.
    {"truncated table", 3, "scribble.dat", [](Bytes& b) { b.resize(b.size() - 10); }, runs::kDone, nullptr},
    {"header length not 32n+33", 4, "scribl.dat", [](Bytes& b) { b[8] += 1; }, runs::kOldTableUnreadable, nullptr},
    {"record length below its fields", 5, "scribl5.dat", [](Bytes& b) { b[12] = 10; }, runs::kOldTableUnreadable,
     nullptr},
    // ... and so is one whose header counts more records than it holds.
    {"record count beyond the file", 6, "scribl6.dat", [](Bytes& b) { b[4] = 50; }, runs::kDone, nullptr},
    // A damaged category index is not used: the order is made from the table.
    {"index node count above its keys per node", 3, "scribble.ix0", [](Bytes& b) { le::put32(&b[kNode1], 26); },
     runs::kDone, nullptr},
    {"index child outside the nodes in use", 5, "scribl5.ix0",
     [](Bytes& b) {
         le::put32(&b[kNode1 + 4], 9);   // entry 0 becomes an inner entry over node 9
         le::put32(&b[kNode1 + 8], 0);
     },
     runs::kDone, nullptr},
    {"index child beyond the file", 6, "scribl6.ix0",
     [](Bytes& b) {
         le::put32(&b[4], 100);          // next free node: 100
         le::put32(&b[kNode1 + 4], 50);  // a child in use by the header, not in the file
         le::put32(&b[kNode1 + 8], 0);
     },
     runs::kDone, nullptr},
    {"index shorter than its header", 4, "scribl.ix0", [](Bytes& b) { b.resize(300); }, runs::kDone, nullptr},
    {"text chain loop", 4, "scribl.tx", [](Bytes& b) { le::put32(&b[block(2)], 2); }, runs::kConvertFailed,
     nullptr},
    {"text chain outside the file", 3, "scribble.dat",
     [](Bytes& b) { std::memcpy(&b[kHeader3 + 61], "     99999", 10); }, runs::kConvertFailed, nullptr},
    {"first text block marked D (never read)", 5, "scribl5.tx", [](Bytes& b) { b[block(1) + 4] = 'D'; },
     runs::kDone, nullptr},
    {"text store piece with SIZE above 1000", 6, "scribl6.tx",
     [](Bytes& b) { le::put32(&b[kStoreHeader + 21], 5000); }, runs::kConvertFailed, nullptr},
    {"text identifier of 15 characters", 6, "scribl6.dat", [](Bytes& b) { b[kHeader6 + 153 + 15] = ' '; }, nullptr,
     "読み込み時に致命的なエラー発生2"},
};

TEST(DamagedSets, EachEndsWithItsDefinedOutcome) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.what) + " (version " + std::to_string(c.version) + ")");
        const Version& v = versions()[size_t(c.version - 3)];
        testsupport::TempDir dir;
        ASSERT_EQ(write_small_set(v, dir.path()), 0);
        Bytes bytes = testsupport::read_bytes(dir.file(c.file));
        c.damage(bytes);
        testsupport::write_bytes(dir.file(c.file), bytes);
        const Fingerprints old = fingerprints(dir.path(), v.files);

        const ChildOutcome o = run_in_child(v, dir.path());
        EXPECT_EQ(undefined_ending(o), "");
        if (c.status) {
            EXPECT_EQ(o.exit_status, 0);
            EXPECT_EQ(o.status, c.status);
        } else {
            EXPECT_EQ(o.exit_status, 1);
            EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
        }
        EXPECT_EQ(fingerprints(dir.path(), v.files), old) << "old files changed";
    }
}

}  // namespace
}  // namespace robustness
