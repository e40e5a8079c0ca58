// Writes the seed corpora of the fuzz targets from the sample sets:
//   fuzz_make_seeds DIR     (DIR/<target>/seed-*; fuzz/corpus was made this way)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "blockfile/text_file.h"
#include "engine/index_file.h"
#include "engine/table_file.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/sample_sets.h"
#include "scrapsets/scrap_common.h"
#include "scrapsets/sets.h"
#include "support.h"

using namespace fuzzsupport;
namespace fs = std::filesystem;

namespace {

// A file that can't be opened comes back from read_file as no bytes, so a missing sample file
// turns into an empty string here and not into an error.
std::string slurp(const std::string& path) {
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

// Makes the target's directory when it is not there yet; a seed of the same name is overwritten,
// so a second run into the same DIR replaces the first one's files.
void put(const std::string& dir, const std::string& target, const std::string& name, const std::string& bytes) {
    fs::create_directories(dir + "/" + target);
    write_file(dir + "/" + target + "/seed-" + name, bytes);
}

// A set of two records with short texts: small inputs fuzz fastest.
std::vector<samples::Scrap> small_set(int version) {
    std::vector<samples::Scrap> s;
    s.push_back({"b", "two", "text two", "tag", 1, 0, 0, 0, false, ""});
    s.push_back({"a", "one", "text\r\none", "", 0, 0, 0, 0, false, ""});
    // Version 6 alone gets this third record, which carries the folder marker.
    if (version == 6) s.push_back({"a", scrap::kFolderMarker, "", "", 1, 0, 0, 0, false, ""});
    return s;
}

void old_sets(const std::string& out) {
    for (int version = 3; version <= 6; ++version) {
        for (bool demo : {false, true}) {
            clear_scratch();
            const std::string& d = scratch_dir();
            const auto scraps = demo ? samples::demo(version) : small_set(version);
            int failed = version == 6 ? samples::write_v6(d, scraps) : samples::write_legacy(version, d, scraps);
            if (failed) {
                std::fprintf(stderr, "sample set of version %d not written\n", version);
                std::exit(1);
            }
            const std::string tag = std::to_string(version) + (demo ? "-demo" : "-small");
            std::vector<std::string> files;
            for (const char* f : sets::files_of(static_cast<sets::SetKind>(version - 3))) files.push_back(slurp(d + f));
            put(out, "old_set", tag, std::string(1, char(version - 3)) + join_files(files));

            std::string table = files[0];
            // Byte 0 chooses the schema the table target reads through.
            table[0] = char(version == 3 ? 0 : version == 6 ? 2 : 1);
            put(out, "table_file", tag, table);
            put(out, "index_file", tag + "-ix0", files[1]);
            put(out, "index_file", tag + "-ix1", files[2]);
            if (version == 6) {
                std::string store = files[3];
                store[0] = 3;
                put(out, "table_file", tag + "-store", store);
                put(out, "index_file", tag + "-itx", files[4]);
                put(out, "text_store", tag, join_files({files[3], files[4]}));
            } else {
                put(out, "text_file", tag, files[3]);
            }
        }
    }
}

// An index grown by inserts until its nodes split over three levels, over
// byte-string and number keys.
void grown_indexes(const std::string& out) {
    for (int kind : {0, 1}) {
        clear_scratch();
        const std::string path = scratch_dir() + "g.idx";
        // An empty tree as a build leaves it: the header, then one empty leaf.
        write_file(path, std::string(2 * kIndexNodeSize, '\0'));
        IndexPtr ix = idx_create(path, kind ? "N" : "K", 0);
        idx_set_key(ix.get(), kind, kind ? 8 : 40);
        // Node 0 is the header and node 1 the empty leaf, so the root is 1 and the first node a
        // split can take is 2.
        ix->header.root_node = 1;
        ix->header.next_free_node = 2;
        ix->header_dirty = true;
        for (int i = 0; i < 60; ++i) {
            uint8_t key[40] = {};
            // Gives 23 different values from -5.5 to 16.5, out of order: i = 0 makes -5.5, i = 1
            // makes 8.5, and i = 23 makes -5.5 again. Sixty inserts thus bring equal keys, which
            // the index accepts because it was created with unique 0.
            if (kind)
                le::put_double(key, double((i * 37) % 23) - 5.5);
            else
                for (int j = 0; j < 40; ++j) key[j] = uint8_t('A' + (i * 7 + j) % 5);
            idx_insert(ix.get(), key, i + 1);
        }
        // Closed before slurp reads the file, so that the seed holds the finished index.
        idx_close(std::move(ix));
        put(out, "index_file", kind ? "grown-number" : "grown-bytes", slurp(path));
    }
}

// A text file with a freed chain, so that the free chain is not empty.
void freed_text(const std::string& out) {
    clear_scratch();
    const std::string path = scratch_dir() + "f.tx";
    T_TEXT_FILE text;
    text.Setup(path, 1000);
    int32_t a = text.StoreText(std::string(1500, 'a'));
    text.StoreText("second");
    text.DeleteChain(a);
    // The explicit length keeps the zero byte and the y; built from the bare literal, the string
    // would end after x.
    text.StoreText(std::string("x\0y", 3));
    put(out, "text_file", "freed", slurp(path));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    // Must come before the sets are written: it fixes the calendar and starts the tick at a known
    // value, so the seeds do not depend on the time of the run.
    install_environment();
    const std::string out = argv[1];
    old_sets(out);
    grown_indexes(out);
    freed_text(out);
    return 0;
}
