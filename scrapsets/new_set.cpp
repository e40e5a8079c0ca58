#include "scrapsets/new_set.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "engine/table_session.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/scrap_common.h"

T_ISAM_FILE Table7;
std::string SetDir;

namespace {

// Gives 0 when the table has no session, so the count must be taken before Close. Records are
// numbered from 0, so the one just appended is count - 1.
int32_t record_count(const T_ISAM_FILE& t) {
    return t.Session() ? t.Session()->table->header.record_count : 0;
}

}  // namespace

int CSCRAPSet::OpenSet(int mode, const char* dir) {
    SetDir = scrap::set_directory(dir);
    const scrap::TableFound found = scrap::define_table(Table7, newset::kFiles.table, newset::kFields, newset::kIndexes, mode, SetDir);
    if (found == scrap::TableFound::Opens) {
        if (Kahen.OpenStore(mode, SetDir.c_str()) != 0 && mode == scrap::kMustExist) return 1;
    } else {
        if (found == scrap::TableFound::Missing) return 1;
        // A table made afresh has a store made afresh.
        Kahen.OpenStore(scrap::kCreateIfMissing, SetDir.c_str());
        Kahen.CreateStore();
        Store7.Close();
    }
    Blank = false;
    return 0;
}

void CSCRAPSet::ClearRecord() {
    // RecNo -1 makes the next SaveRecord append, and the zero times below make it take them from
    // the clock. Image keeps its old bytes.
    RecNo = -1;
    Blank = true;
    Category.clear();
    Title.clear();
    Flag = 1;
    Text.clear();
    Tag = "Scribbleton";
    TextId.clear();
    CreateTick = 0;
    CreateTime = 0;
    UpdateTime = 0;
    TextMode = newset::kStoreText;
}

void CSCRAPSet::SaveRecord() {
    if (Blank && Text.empty() && Category.empty() && Title.empty()) return;

    if (Title.empty()) {
        // The first line of the text; a line feed does not end it.
        std::string line = Text.substr(0, Text.find('\r'));
        Title = scrap::cut_bytes(line, newset::kTitleFromText);
    }
    if (Title.empty()) Title = "Null ";

    scrap::put_slot_text(Image + newset::kKubun, newset::kKubunSize, Category);   // cut to the slot
    scrap::put_slot_text(Image + newset::kTitle, newset::kTitleSize, scrap::cut_bytes(Title, newset::kTitleCut));

    if (RecNo == -1) {
        if (CreateTime == 0) {
            UpdateTime = static_cast<int32_t>(plat::calendar_time());
            CreateTime = static_cast<int32_t>(plat::calendar_time());
            CreateTick = plat::tick_count();
        }
        if (CreateTick == 0) CreateTick = plat::tick_count();
        scrap::wait_for_new_tick();
    }
    le::put32(Image + newset::kCtime, CreateTime);
    le::put32(Image + newset::kCmtime, CreateTick);
    le::put32(Image + newset::kUtime, UpdateTime);

    TextId = scrap::text_identifier(CreateTime, CreateTick);
    scrap::put_slot_text(Image + newset::kTextId, newset::kTextIdSize, TextId);

    const bool append = RecNo == -1;
    if (Title == scrap::kFolderMarker) {
        Table7.WriteRecord(RecNo, Image);
        if (append) RecNo = record_count(Table7) - 1;
        Table7.Close();
        return;
    }

    uint8_t* yobi = Image + newset::kYobi;
    yobi[newset::kFlagByte] = Flag;
    std::string tag = scrap::cut_bytes(Tag, newset::kTagCut);
    std::memcpy(yobi, tag.data(), tag.size());
    yobi[tag.size()] = 0;

    Table7.WriteRecord(RecNo, Image);
    if (append) RecNo = record_count(Table7) - 1;
    Table7.Close();

    if (TextMode == newset::kStoreText) {
        Kahen.PutText(TextId, Text.c_str(), Text.size() + 1);
    } else if (TextMode != newset::kRecordOnly) {
        Table7.Close();
        plat::fatal_stop("書き込み時に致命的なエラー発生１");
    }
    while (!Title.empty() && Title.back() == ' ') Title.pop_back();
    Blank = false;
}

namespace {

// The distinct non-empty categories of the table in the order of its
// category index. False when the table does not open or a record cannot be
// read: the list would leave names out.
bool categories_in_order(std::vector<std::string>& names) {
    return !step_fails([&] {
        Table7.Open();
        std::vector<int32_t> list(static_cast<size_t>(std::max(record_count(Table7), 1)));
        int32_t n = Table7.CollectOrder(list.data(), "KUBUN", "", static_cast<int32_t>(list.size()));
        uint8_t block[newset::kBlockSize];
        for (int32_t i = 0; i < n; ++i) {
            Table7.ReadRecord(list[static_cast<size_t>(i)], block);
            std::string name = scrap::slot_text(block + newset::kKubun, newset::kKubunSize);
            // An empty category is never listed, wherever it sorts.
            if (!name.empty() && (names.empty() || names.back() != name)) names.push_back(std::move(name));
        }
        Table7.Close();
    });
}

// A category's line of the tree file: every line feed written ends a line
// as CR LF, also one inside a name.
std::string tree_line(const std::string& name) {
    std::string line;
    for (char c : name) {
        if (c == '\n') line += '\r';
        line += c;
    }
    return line + "\r\n";
}

}  // namespace

int CSCRAPSet::WriteTree() {
    std::string path = SetDir + newset::kFiles.tree;
    int fd = plat::file_open(path, plat::OpenMode::Truncate);
    if (fd < 0) return 1;

    std::vector<std::string> names;
    const bool listed = categories_in_order(names);
    bool ok = true;
    int64_t written = 0;   // the lines go one after another from the file's start
    for (size_t i = 0; i < names.size() && ok; ++i) {
        const std::string line = tree_line(names[i]);
        ok = plat::write_exact_at(fd, line.data(), line.size(), written).ok();
        written += int64_t(line.size());
    }
    if (plat::file_close(fd) != 0) ok = false;
    return ok && listed ? 0 : 1;
}

int CSCRAPSet::AddToTree(const std::set<std::string>& categories) {
    const std::string path = SetDir + newset::kFiles.tree;
    const int fd = plat::file_open(path, plat::file_exists(path) ? plat::OpenMode::Existing : plat::OpenMode::Truncate);
    if (fd < 0) return 1;
    const int64_t size = plat::file_size(fd);
    std::string tree(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    bool ok = size >= 0 && plat::read_exact_at(fd, tree.data(), tree.size(), 0).ok();
    std::vector<std::string> names;
    const bool listed = ok && categories_in_order(names);
    // The lines to add, the first on a line of its own.
    std::string added;
    for (const std::string& name : names) {
        const std::string line = tree_line(name);
        const bool there = tree.rfind(line, 0) == 0 || tree.find("\r\n" + line) != std::string::npos;
        if (categories.count(name) && !there) added += line;
    }
    if (!added.empty() && !tree.empty() && tree.back() != '\n') added = "\r\n" + added;
    if (listed && !added.empty()) ok = plat::write_exact_at(fd, added.data(), added.size(), size).ok();
    if (plat::file_close(fd) != 0) ok = false;
    return ok && listed ? 0 : 1;
}
