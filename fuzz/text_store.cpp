// Fuzz target: a variable-length text store (the version-6 set's store table
// and its index, carved out of one input) read by identifier: every identifier
// that the store's records name, and one that none names. Reading must not
// change either file, and a text is never longer than the pieces the table's
// file holds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/table_file.h"
#include "platform/platform.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/scrap_common.h"
#include "scrapsets/v6_reader.h"
#include "support.h"

using namespace fuzzsupport;

namespace {

// Identifiers of the first records, as the ID field holds them (16 characters),
// and the records the file holds whole (past a header count that lags, too:
// an old store is read as its files prove it).
std::set<std::string> identifiers(const std::string& table_path, int32_t& records) {
    std::set<std::string> ids;
    records = 0;
    TablePtr t = tbl_open(table_path, true, {}, true);
    if (!t) return ids;
    const int64_t size = plat::file_size(t->file);
    const int64_t whole = (size - t->header.header_length) / t->header.record_length;
    records = static_cast<int32_t>(std::clamp<int64_t>(whole, 0, INT32_MAX));
    for (int32_t n = 1; n <= std::min(t->header.record_count, 32); ++n) {
        tbl_read(t.get(), n);
        if (t->record.size() < 1 + 16) continue;
        ids.insert(std::string(reinterpret_cast<const char*>(t->record.data() + 1), 16));
    }
    tbl_close(std::move(t));
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    install_environment();
    clear_scratch();
    reset_announcements();
    const std::string& dir = scratch_dir();
    const auto parts = carve(data, size, 2);
    const char* names[] = {v6::kFiles.texts, v6::kFiles.store_index};
    for (size_t i = 0; i < parts.size(); ++i) write_file(dir + names[i], parts[i]);

    CKahenFile6 kahen;
    if (kahen.OpenStore(scrap::kMustExist, dir.c_str()) == 0) {
        int32_t records = 0;
        std::set<std::string> ids = identifiers(dir + names[0], records);
        ids.insert("0123456789ABCDEF");
        std::string text;
        for (const auto& id : ids) {
            try {
                kahen.GetText(id, text);
            } catch (const FatalStop& stop) {
                check_fatal_stop(stop);
                Store6.Close();
                reset_announcements();
                continue;
            }
            if (int64_t(text.size()) > int64_t(std::max(records, 0)) * int64_t(store::kPieceSize))
                finding("text longer than the store's pieces");
        }
    }
    Store6.Close();
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::vector<uint8_t> after = read_file(dir + names[i]);
        if (after.size() != parts[i].size() || !std::equal(after.begin(), after.end(), parts[i].begin(),
                                                           [](uint8_t a, char b) { return a == uint8_t(b); }))
            finding(std::string("reading changed ") + names[i]);
    }
    return 0;
}
