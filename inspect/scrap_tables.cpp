/*
 * Tells which scrap set an open table belongs to, decodes its loaded record, and writes stored
 * times as local time. scrap_table_kind compares the table's field descriptors with the known
 * schemas; the kind it finds is what decode_scrap needs to choose the fields and the YOBI layout.
 * The caller must have loaded a record before decoding, since the fields are taken from the
 * handle, which is not changed here.
 */
#include "inspect/scrap_tables.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/index_build.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "scrapsets/legacy_readers.h"
#include "scrapsets/new_set.h"
#include "scrapsets/scrap_common.h"
#include "scrapsets/v6_reader.h"
#include "inspect/inspect.h"

namespace inspect {

namespace {

// True when the table's descriptors are exactly the schema's fields (binary
// fields are declared as text in the file).
bool matches(const TableHandle* t, const FieldDef* schema) {
    size_t n = 0;
    for (; schema[n].name[0] != '\0'; ++n) {
        if (n >= t->fields.size()) return false;
        const FieldDescriptor& f = t->fields[n];
        char type = schema[n].type == 'B' ? 'C' : schema[n].type;
        if (std::strncmp(f.name, schema[n].name, sizeof f.name) != 0 || f.type != type ||
            f.length != schema[n].length)
            return false;
    }
    // The loop proved each schema field present, in order; a table with further fields is still no
    // match.
    return n == t->fields.size();
}

std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string field_text(const TableHandle* t, const char* name) {
    const FieldDescriptor* f = field_named(t, name);
    if (!f) return "";
    std::string s = field_bytes(t, *f);
    // For a field of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return scrap::slot_text(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Reads the field's first four bytes as a binary number, not as digits. A missing or shorter field
// gives 0, which the caller cannot tell from a stored 0.
uint32_t field_u32(const TableHandle* t, const char* name) {
    const FieldDescriptor* f = field_named(t, name);
    if (!f) return 0;
    std::string s = field_bytes(t, *f);
    return s.size() >= 4 ? le::get32u(reinterpret_cast<const uint8_t*>(s.data())) : 0;
}

}  // namespace

bool has_times(SetKind kind) { return kind == SetKind::V5 || has_store(kind); }
// The sets with times are also those with a YOBI area, so decode_scrap leaves early for both on
// one test.
bool has_yobi(SetKind kind) { return has_times(kind); }

const KnownSet* scrap_table_kind(const TableHandle* t, const std::string& path) {
    for (SetKind kind : {SetKind::V3, SetKind::V4, SetKind::V5})
        if (matches(t, known_set(kind).fields)) return &known_set(kind);
    if (!matches(t, known_set(SetKind::V6).fields)) return nullptr;
    // One layout for two sets: the version-6 table by its name, any other the new set's.
    std::string name = base_name(path);
    // Lower-casing lets a table named in capitals still count as version 6. tolower is undefined
    // for negative values, hence the unsigned char.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return &known_set(name == known_set(SetKind::V6).files.table ? SetKind::V6 : SetKind::New);
}

// Fields that the kind does not have keep their defaults: a version-3 record comes back with times
// 0, an empty tag and flag 0.
ScrapFields decode_scrap(const TableHandle* t, SetKind kind) {
    ScrapFields s;
    s.category = field_text(t, "KUBUN");
    s.title = field_text(t, "TITLE");
    s.folder = s.title == scrap::kFolderMarker;
    if (!has_store(kind)) {
        // The block number is stored as digits; without the field, chain stays 0, meaning no text.
        if (const FieldDescriptor* f = field_named(t, "TEXT"))
            s.chain = static_cast<int32_t>(parse_number(field_bytes(t, *f).data(), f->length));
    } else {
        s.text_id = field_text(t, "TEXT_ID");
        s.ctick = field_u32(t, "CMTIME");
    }
    if (!has_yobi(kind)) return s;
    s.ctime = static_cast<int32_t>(field_u32(t, "CTIME"));
    s.utime = static_cast<int32_t>(field_u32(t, "UTIME"));
    if (const FieldDescriptor* f = field_named(t, "YOBI")) s.yobi = field_bytes(t, *f);
    // Brings a missing or short field up to full size with NULs, so that the layout's offsets
    // below can be read without a length test each.
    s.yobi.resize(legacy::kYobiSize, '\0');
    const auto* yobi = reinterpret_cast<const uint8_t*>(s.yobi.data());
    const sets::YobiLayout& at = *known_set(kind).yobi;
    // A negative tag_mark means the layout has no mark and the tag is always read; testing it
    // first keeps it from being used as an index.
    if (at.tag_mark < 0 || yobi[at.tag_mark] == '*') {
        // The new set's writer ends the tag by byte 26 at the latest.
        const size_t size = kind == SetKind::New ? newset::kTagCut + 1 : at.tag_size;
        s.tag = scrap::slot_text(yobi + at.tag_start, size);
    }
    s.flag = yobi[at.flag_byte] == 1 ? 1 : 0;
    return s;
}

namespace {

// The seconds since 1970-01-01 00:00:00 of a date and time of the proleptic
// Gregorian calendar, read as if it were UTC.
int64_t seconds_of(const std::tm& tm) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    const int64_t year = tm.tm_year + 1900 - (tm.tm_mon < 2 ? 1 : 0);
    // Division truncates toward zero; taking off 399 first makes it round down, so year -1 falls
    // in era -1.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t month = tm.tm_mon + 1;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: July is 4,
    // giving 122, that is 31 + 30 + 31 + 30.
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + tm.tm_mday - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // For 1970-01-01 the year is 1969, era 4, year_of_era 369 and day_of_year 306, so day_of_era
    // is 135080; 4 * 146097 + 135080 - 719468 is 0.
    const int64_t days = era * 146097 + day_of_era - 719468;
    return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

}  // namespace

std::string local_time_text(int32_t t, bool iso) {
    std::tm tm = plat::local_time(static_cast<std::time_t>(t));
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d%c%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  iso ? 'T' : ' ', tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (!iso) return b;
    // The local time's distance from UTC, as the calendar gave it for t.
    const int64_t offset = seconds_of(tm) - t;
    // The sign is split off before dividing, so neither part prints negative: -12600 seconds are
    // 210 minutes, written -03:30. Odd seconds are dropped.
    const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                  static_cast<int>(minutes % 60));
    return b + std::string(zone);
}

}  // namespace inspect
