// Fuzz target: a block text file (1,000 text bytes per block, as the old sets
// keep their texts) with its chains read and freed. Every block is tried as the
// start of a chain and read to its end; then a few chains are freed and a text
// is stored in their place. Reading must not change the file nor give more
// bytes than the file holds. The fatal stops of the list
// operations (a chain that cannot be walked, a protected block) must announce
// themselves.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "blockfile/text_file.h"
#include "support.h"

using namespace fuzzsupport;

namespace {

constexpr int kTextSize = 1000;
constexpr int32_t kMaxChainsTried = 64;

void read_every_chain(T_TEXT_FILE& text, int32_t blocks, size_t file_size) {
    for (int32_t n = -1; n <= std::min(blocks, kMaxChainsTried); ++n) {
        if (text.OpenChain(n, T_TEXT_FILE::kReading) != 0) continue;
        std::string piece;
        size_t total = 0;
        // Every piece comes out of the file's blocks, each at most once.
        while (text.ReadText(piece) == 0) {
            total += piece.size() + 1;
            if (total > file_size) finding("chain read gives more bytes than the file holds");
        }
        total += piece.size();
        if (total > file_size) finding("chain read gives more bytes than the file holds");
        if (text.ReadText(piece) != 1 || !piece.empty()) finding("text did not stay at its end");
        text.CloseChain();
    }
    std::string out;
    if (text.ReadText(out) != 1) finding("ReadText without a chain");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    install_environment();
    clear_scratch();
    reset_announcements();
    const std::string path = scratch_dir() + "x.tx";
    write_file(path, data, size);
    const int32_t blocks = static_cast<int32_t>(size / (kTextSize + 6));

    T_TEXT_FILE text;
    text.Setup(path, kTextSize);
    read_every_chain(text, blocks, size);
    const std::vector<uint8_t> after = read_file(path);
    if (after.size() != size || (size > 0 && std::memcmp(after.data(), data, size) != 0))
        finding("reading changed the text file");

    // Free a few chains and store a text in the place of one; the first bytes of
    // the input choose which.
    try {
        for (size_t i = 0; i < 3 && i < size; ++i) {
            const int32_t n = blocks > 0 ? int32_t(data[i] % (blocks + 1)) : 0;
            if (i == 2) {
                const std::string stored(size_t(data[i]) * 13, 'x');
                const int32_t first = text.StoreText(stored, n);
                // On a damaged free chain the text may not read back whole; it
                // must read back without harm.
                if (first != 0 && text.OpenChain(first, T_TEXT_FILE::kReading) == 0) {
                    std::string piece;
                    while (text.ReadText(piece) == 0) {}
                    text.CloseChain();
                }
            } else {
                text.DeleteChain(n);
            }
        }
        read_every_chain(text, std::min<int32_t>(blocks + 4, kMaxChainsTried), size + 8 * (kTextSize + 6));
    } catch (const FatalStop& stop) {
        check_fatal_stop(stop);
        text.CloseChain();
        text.CloseBlockFile();
    }
    return 0;
}
