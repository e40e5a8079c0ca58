// convert --dry-run: what a conversion would do, read from the files alone.
#include <cstdio>

#include "cli/commands.h"
#include "inspect/inspect.h"
#include "inspect/report.h"
#include "inspect/scrap_tables.h"
#include "platform/platform.h"
#include "runs/conversion_runs.h"
#include "runs/publish_runs.h"
#include "scrapsets/sets.h"

namespace cli {

// Collects what a conversion of one set would meet, then prints it as one JSON object or as lines
// for people. The figures for the old set are read while the read view is set, so files in the
// mirror can stand in for those in the folder; the target is looked at only after the view is
// cleared. Both forms of output draw on the same values, and both return kOk, also when damage is
// found or a conversion is running.
int dry_run(inspect::SetKind kind, const std::string& abs, const std::string& target, bool merge, bool json) {
    const sets::ScrapSet& set = sets::known_set(kind);
    // Only read: no folder is settled, no lock taken, nothing written.
    const std::string mirror = plat::virtual_store_mirror(abs);
    plat::set_read_view(abs, mirror);
    long records = 0;
    if (TablePtr t = inspect::open_table_file(plat::read_view_path(abs + set.files.table), nullptr)) {
        records = t->header.record_count;
        tbl_close(std::move(t));
    }
    // records goes in by address after the table's header has filled it, and marked_deleted takes
    // it afterwards, so these steps must keep their order. It starts from 0 when the table does
    // not open.
    const std::vector<std::string> damage = recovery_of_set(set, abs, &records);
    const long deleted = marked_deleted(abs + set.files.table, records);
    // The view is shared state set for the old set's folder, so it is cleared here, before the
    // target's own files are looked at.
    plat::set_read_view("", "");
    const bool new_set_there = plat::file_exists(target + sets::new_set_files().table);
    const int32_t notes_there = new_set_there ? runs::notes_in_new_set(target) : 0;
    const bool running = runs::conversion_running_in(target);

    if (json) {
        inspect::Value v;
        v.add("dry_run", inspect::Value::boolean(true));
        v.add("folder", abs);
        v.add("version", std::string(set.option));
        if (!mirror.empty()) v.add("read_through", mirror);
        v.add("records", records);
        v.add("deleted", deleted);
        inspect::Value& dv = v.add("damage_read_around", inspect::Value::array());
        for (const std::string& line : damage) dv.push(inspect::Value::str(line));
        v.add("new_set", target);
        v.add("earlier_new_set", inspect::Value::boolean(new_set_there));
        // Left out when no new set is there, so a missing count differs from a count of 0.
        if (new_set_there) v.add("earlier_notes", static_cast<int64_t>(notes_there));
        // All three must hold. With merge asked for and a new set of 0 notes there, merged is
        // false while backed_up is still true, and the text form takes the branch that moves the
        // set to a backup folder.
        const bool merged = merge && new_set_there && notes_there > 0;
        v.add("merged", inspect::Value::boolean(merged));
        v.add("backed_up", inspect::Value::boolean(new_set_there));
        v.add("conversion_running", inspect::Value::boolean(running));
        inspect::print_json(stdout, v);
        return kOk;
    }
    std::printf("dry run: nothing is written\n");
    std::printf("would convert version %s in %s\n", set.option, abs.c_str());
    if (!mirror.empty())
        std::printf("  reading %s as Windows shows it to older programs: each file from %s where it is there\n",
                    abs.c_str(), mirror.c_str());
    std::printf("  records:             %ld in the old table, %ld of them marked deleted\n", records, deleted);
    if (damage.empty()) {
        std::printf("  damage:              none that a conversion reads around\n");
    } else {
        std::printf("  damage that a conversion reads around:\n");
        for (const std::string& line : damage) std::printf("    %s\n", line.c_str());
    }
    std::printf("  the new set would go to %s\n", target.c_str());
    if (new_set_there && merge && notes_there > 0)
        std::printf("  the new set there (%d notes) would be merged into: its notes kept, the old notes it does not hold "
                    "yet added after them; the set as it is would be kept in a folder %s-backup-YYYYMMDD-HHMMSS\n",
                    static_cast<int>(notes_there), sets::known_set(sets::SetKind::New).stem);
    else if (new_set_there)
        std::printf("  the new set there (%d notes) would first be moved to a folder %s-backup-YYYYMMDD-HHMMSS beside it\n",
                    static_cast<int>(notes_there), sets::known_set(sets::SetKind::New).stem);
    else
        std::printf("  no new set there to back up\n");
    if (running) std::printf("  a conversion is running there now: a run would not start until it ends\n");
    return kOk;
}

}  // namespace cli
