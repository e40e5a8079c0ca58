// same_new_set DIR_A DIR_B: exit status 0 when the new sets (scribl7.*) in
// the two folders are the same byte for byte except where they hold times,
// ticks and the identifiers made from them, which two conversions of one old
// set make anew: the tables' dates of last change, the TEXT_ID, CTIME, CMTIME
// and UTIME fields of the set's table, the ID field of the text store, and
// identifiers (16 hexadecimal digits) in the index files. Otherwise status 1
// and the first differences.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/table_file.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_all(const std::string& path, bool& found) {
    std::ifstream in(path, std::ios::binary);
    found = static_cast<bool>(in);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool hex_digit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// True when byte i lies in a run of at least 16 hexadecimal digits.
bool in_identifier(const Bytes& b, size_t i) {
    if (!hex_digit(b[i])) return false;
    size_t first = i, last = i;
    while (first > 0 && hex_digit(b[first - 1])) --first;
    while (last + 1 < b.size() && hex_digit(b[last + 1])) ++last;
    return last - first + 1 >= 16;
}

// Byte ranges [from, to) of each record that may differ in a table: the
// named fields. The header's date (bytes 1 to 3) may always differ.
struct Table {
    bool ok = false;
    size_t header = 0, record = 0;
    std::vector<std::pair<size_t, size_t>> free_fields;
};

Table table_layout(const std::string& path, const std::vector<std::string>& names) {
    Table t;
    TablePtr h = tbl_open(path);
    if (!h) return t;
    t.ok = true;
    t.header = static_cast<size_t>(h->header.header_length);
    t.record = static_cast<size_t>(h->header.record_length);
    for (const FieldDescriptor& f : h->fields)
        for (const std::string& n : names)
            if (n == f.name) t.free_fields.emplace_back(f.location, f.location + f.length);
    tbl_close(std::move(h));
    return t;
}

bool may_differ_in_table(const Table& t, size_t i) {
    if (i >= 1 && i <= 3) return true;
    if (i < t.header || t.record == 0) return false;
    const size_t at = (i - t.header) % t.record;
    for (auto [from, to] : t.free_fields)
        if (at >= from && at < to) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: same_new_set DIR_A DIR_B\n");
        return 2;
    }
    const std::string a = std::string(argv[1]) + "/", b = std::string(argv[2]) + "/";
    const Table set = table_layout(a + "scribl7.dat", {"TEXT_ID", "CTIME", "CMTIME", "UTIME"});
    const Table store = table_layout(a + "scribl7.tx", {"ID"});
    if (!set.ok || !store.ok) {
        std::fprintf(stderr, "no new set in %s\n", a.c_str());
        return 1;
    }
    int problems = 0;
    for (const char* name : {"scribl7.dat", "scribl7.ix0", "scribl7.ix1", "scribl7.tx", "scribl7.itx", "scribl7.tre"}) {
        bool in_a = false, in_b = false;
        const Bytes x = read_all(a + name, in_a), y = read_all(b + name, in_b);
        if (in_a != in_b) {
            std::printf("%s: only in %s\n", name, in_a ? a.c_str() : b.c_str());
            ++problems;
            continue;
        }
        if (x.size() != y.size()) {
            std::printf("%s: %zu bytes against %zu\n", name, x.size(), y.size());
            ++problems;
            continue;
        }
        const std::string n = name;
        int shown = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            if (x[i] == y[i]) continue;
            bool allowed = false;
            if (n == "scribl7.dat") allowed = may_differ_in_table(set, i);
            else if (n == "scribl7.tx") allowed = may_differ_in_table(store, i);
            else if (n == "scribl7.ix1" || n == "scribl7.itx") allowed = in_identifier(x, i) && in_identifier(y, i);
            if (allowed) continue;
            if (shown++ < 5) std::printf("%s: byte %zu differs (%02X against %02X)\n", name, i, x[i], y[i]);
            ++problems;
        }
    }
    if (problems == 0) std::printf("same new set in %s and %s\n", a.c_str(), b.c_str());
    return problems == 0 ? 0 : 1;
}
