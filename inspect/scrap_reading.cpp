#include "inspect/scrap_reading.h"

#include <algorithm>
#include <vector>

#include "engine/table_session.h"
#include "platform/platform.h"
#include "scrapsets/kahen_store.h"
#include "scrapsets/legacy_readers.h"
#include "scrapsets/new_set.h"
#include "scrapsets/scrap_common.h"
#include "scrapsets/v6_reader.h"

namespace inspect {

namespace {

std::string cannot_open(const std::string& dir, SetKind kind) {
    const KnownSet& set = known_set(kind);
    return dir + set.files.table + ": the set cannot be opened (" +
           (has_store(kind) ? "its table or its text store " + std::string(set.files.texts) + " is" : "its table is") +
           " missing or not readable)";
}

std::string index_unreadable(const T_ISAM_FILE& table) {
    return table.TablePath() + ": its category index cannot be read";
}

// What a reader holds of record n (from 0), its text aside: the fields every
// reader has, and the tag, flag, times, tick and text identifier of the
// readers that have them.
template <class Reader>
SetRecord record_of(const Reader& reader, int32_t n) {
    SetRecord r;
    r.record = n + 1;
    r.category = reader.Category;
    r.title = reader.Title;
    r.folder = reader.Title == scrap::kFolderMarker;
    if constexpr (requires { reader.Tag; }) {
        r.tag = reader.Tag;
        r.flag = reader.Flag;
        r.ctime = reader.CreateTime;
        r.utime = reader.UpdateTime;
    }
    if constexpr (requires { reader.CreateTick; }) {
        r.ctick = reader.CreateTick;
        r.text_id = reader.TextId;
    }
    return r;
}

template <class Reader>
std::string read_legacy(Reader& reader, int open_result, SetKind kind, const legacy::SetLayout& layout,
                        const std::string& dir, const std::function<void(const SetRecord&)>& each, bool with_texts) {
    if (open_result != 0) return cannot_open(dir, kind);
    const scrap::CategoryOrder order = scrap::list_in_category_order(*layout.table);
    if (!order.listed) return index_unreadable(*layout.table);
    for (int32_t n : order.records) {
        reader.RecNo = n;
        reader.ReadScrap(with_texts);
        SetRecord r = record_of(reader, n);
        r.title_field = scrap::slot_text(reader.Image + layout.kubun_size, layout.title_size);
        if (with_texts) {
            r.text = reader.Text;
            r.text_lost = reader.TextLost;
        }
        each(r);
    }
    layout.table->Close();
    return "";
}

std::string read_store_set(SetKind kind, const std::string& dir, const std::function<void(const SetRecord&)>& each,
                           bool with_texts) {
    // A table and a store of the tool's own: reading a set never changes what
    // the conversion's objects are defined as. The new set's records have the
    // version-6 layout, so the version-6 reader reads them.
    T_ISAM_FILE table;
    T_ISAM_FILE texts;
    CSCRAPSet6 reader(table, texts);
    if (kind == SetKind::V6) {
        if (reader.OpenSet(scrap::kMustExist, dir.c_str()) != 0) return cannot_open(dir, kind);
    } else {
        table.SetReadOnly(true);   // read alone, through the read view as the store is
        if (scrap::define_table(table, newset::kFiles.table, newset::kFields, newset::kIndexes, scrap::kMustExist,
                                dir) != scrap::TableFound::Opens ||
            store::open_store(texts, newset::kFiles.texts, store::kNewSetIndex, scrap::kMustExist, dir.c_str()) != 0)
            return cannot_open(dir, kind);
    }
    const scrap::CategoryOrder order = scrap::list_in_category_order(table);
    if (!order.listed) return index_unreadable(table);
    for (int32_t n : order.records) {
        reader.RecNo = n;
        reader.ReadScrap(false);
        SetRecord r = record_of(reader, n);
        r.title_field = scrap::slot_text(reader.Image + v6::kTitle, newset::kTitleSize);
        if (!r.folder && with_texts) {
            // An identifier that is not 16 characters long names no text that can be read.
            if (reader.TextId.size() == 16) r.text_lost = !reader.Kahen.GetText(reader.TextId, r.text);
            else r.text_lost = true;
        }
        each(r);
    }
    table.Close();
    return "";
}

}  // namespace

std::vector<SetKind> sets_in(const std::string& dir) {
    std::vector<SetKind> found;
    for (const auto& set : known_sets())
        if (plat::file_exists(plat::read_view_path(dir + set.files.table))) found.push_back(set.kind);
    return found;
}

std::string read_set(SetKind kind, const std::string& dir, const std::function<void(const SetRecord&)>& each,
                     bool with_texts) {
    // The store's files are opened and closed for every text: kept open, with
    // what their handles knew, while the set is read.
    plat::KeepingFiles keeping;
    switch (kind) {
        case SetKind::V3: {
            CSCRAP reader;
            return read_legacy(reader, reader.OpenSet(dir.c_str()), kind, legacy::kSet3, dir, each, with_texts);
        }
        case SetKind::V4: {
            CSCRAPSet4 reader;
            return read_legacy(reader, reader.OpenSet(dir.c_str()), kind, legacy::kSet4, dir, each, with_texts);
        }
        case SetKind::V5: {
            CSCRAPSet5 reader;
            return read_legacy(reader, reader.OpenSet(scrap::kMustExist, dir.c_str()), kind, legacy::kSet5, dir, each,
                               with_texts);
        }
        case SetKind::V6:
        case SetKind::New: return read_store_set(kind, dir, each, with_texts);
    }
    return "";
}

}  // namespace inspect
