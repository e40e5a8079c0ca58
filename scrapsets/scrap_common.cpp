/*
 * Tests and lists a set's tables, builds text identifiers and moves text in and out of fixed-width
 * slots. define_table only tests a table, so list_in_category_order opens it again and leaves it
 * open on success. Identifiers from the same time and tick are equal; the tick waits let a caller
 * move on to another tick.
 */
#include "scrapsets/scrap_common.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/str_helpers.h"
#include "engine/table_session.h"
#include "platform/platform.h"

namespace scrap {

std::string set_directory(const char* dir) {
    if (dir == nullptr) return plat::program_dir();
    std::string d(dir);
    if (d.empty() || d.back() != plat::kPathSeparator) d += plat::kPathSeparator;
    return d;
}

TableFound define_table(T_ISAM_FILE& table, const char* table_file, const FieldDef* fields, const IndexDef* indexes,
                        int mode, const std::string& dir) {
    table.Define(table_file, fields, indexes, dir.c_str());
    if (table.Open() == 0) {
        table.Close();
        return TableFound::Opens;
    }
    if (mode == kMustExist) return TableFound::Missing;
    const int failed = table.Create();
    table.Close();
    return failed == 0 ? TableFound::Made : TableFound::NotMade;
}

CategoryOrder list_in_category_order(T_ISAM_FILE& table) {
    CategoryOrder order;
    table.ClearCode();
    table.Open();
    order.header_count = table.Session() ? table.Session()->table->header.record_count : 0;
    // At least one slot, so an empty or unopened table still gives CollectOrder a real buffer.
    order.records.assign(static_cast<size_t>(std::max(order.header_count, 1)), 0);
    const int32_t n =
        table.CollectOrder(order.records.data(), "KUBUN", "", static_cast<int32_t>(order.records.size()));
    const int code = table.Code();
    if (!table.IsOpen() || code == kErrMemory || code == kErrOpen || code == kErrShortRead) {
        order.index_failure = table.IndexFailure();
        order.records.clear();
        table.Close();
        return order;
    }
    // The buffer was sized for the header's count; it shrinks to the n found, and a negative n
    // gives an empty list.
    order.records.resize(static_cast<size_t>(std::max(n, 0)));
    order.listed = true;
    return order;
}

namespace {
bool g_salvage_old_sets = true;
}  // namespace

void set_salvage_old_sets(bool on) { g_salvage_old_sets = on; }
bool salvage_old_sets() { return g_salvage_old_sets; }

void put_hex(char* out, uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Fills from the right, four bits a step: 0x1A3 with three digits writes 3, A, then 1; higher
    // digits are dropped.
    for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = kDigits[value & 0xF];
}

std::string text_identifier(int32_t create_time, uint32_t create_tick) {
    // Made for every record a run saves: written out digit by digit.
    std::string id(16, '0');
    put_hex(id.data(), static_cast<uint32_t>(create_time), 8);
    put_hex(id.data() + 8, create_tick, 8);
    return id;
}

// Tests for equality, not order, so a tick count that wraps to zero also ends the wait.
void wait_for_tick_after(uint32_t t) {
    while (plat::tick_count() == t) plat::tick_wait_pause();
}

void wait_for_new_tick() { wait_for_tick_after(plat::tick_count()); }

std::string slot_text(const uint8_t* slot, size_t n) {
    const void* nul = std::memchr(slot, 0, n);
    size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - slot) : n;
    return std::string(reinterpret_cast<const char*>(slot), len);
}

std::string cut_bytes(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    std::vector<char> buf(s.c_str(), s.c_str() + s.size() + 1);
    str_cut_bytes(buf.data(), n);
    return std::string(buf.data(), std::strlen(buf.data()));
}

void put_slot_text(uint8_t* slot, size_t n, const std::string& s) {
    std::memset(slot, 0, n);
    // Text of exactly n bytes fills the slot with no NUL, which slot_text reads back whole; longer
    // text loses its end.
    std::memcpy(slot, s.data(), s.size() < n ? s.size() : n);
}

}  // namespace scrap
