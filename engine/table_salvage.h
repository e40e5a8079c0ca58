// Old tables whose header lags behind their records: which records the files
// prove. The program that wrote the old sets kept a table's header (its record
// count) in memory until the table was closed, so a crash, a full disk or a
// pulled plug leaves records in the file past the count its header gives.
//
//   offset                 content
//   H = header length      record 1 (layout in table_file.h)
//   H + (N - 1) * L        record N, the last one the header counts
//   H + N * L              records N+1 .. W: appended, their header never written
//   H + W * L              end of the file, or one end mark 0x1A and the end
//
// W = (file size - H) / L, the whole records the file holds. A header that
// counts more than W is read as W. A record past the count is a candidate; it
// is well-formed when its deletion mark is ' ' or '*', each text field of the
// table's definition (C, D) holds no NUL byte and each number field (N) is
// right-aligned decimal (blanks, an optional '-', digits; all blanks is 0);
// binary fields hold anything. A well-formed candidate is taken when
//   - a leaf node of one of the table's index files names it (every node of
//     the file is looked at, not only those the tree reaches: an index whose
//     header was not written either still holds the nodes of the appends), or
//   - it and every candidate after it are well-formed and the file ends right
//     after record W (with the end mark, if there is one, just behind it);
// and its field bytes are not those of a live record already taken (a second
// copy is never taken). The table is then read up to the last record taken;
// candidates below it that were not taken are passed over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/table_file.h"

struct ProvenRecords {
    int32_t header_count = 0;    // as the header on disk gives it
    int32_t whole_records = 0;   // W: the records the file holds whole
    int32_t count = 0;           // the table is read as records 1..count
    std::vector<int32_t> taken;  // records past the header's count that are taken, ascending
    std::vector<int32_t> passed; // records past the header's count, up to count, not taken

    // The header's count is not what the files hold.
    bool header_wrong() const { return header_count != count || header_count > whole_records; }
    bool passed_over(int32_t r) const;
};

// The records the files of table (opened for reading alone; its record count
// may have been lowered to the whole records at open) prove. fields: the
// table's definition, one entry per field slot in order, with the types of
// the definition (B for binary fields). index_paths: the table's index files
// (missing ones are left out). Nothing is written.
ProvenRecords prove_records(TableHandle* table, const std::vector<FieldSpec>& fields,
                            const std::vector<std::string>& index_paths);

// The record numbers that leaf nodes of the index file at path name, as a
// plain scan of every node of the file; numbers outside first..last are left out.
std::vector<int32_t> records_named_in_index_file(const std::string& path, int32_t first, int32_t last);
