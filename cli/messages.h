// The tool's own words for people, in English and in Japanese: the one
// catalogue. The Japanese is chosen where the user's language is Japanese
// (plat::user_language_japanese). The converter's status texts and messages
// (runs/) are the same in both and stay out of it.
#pragma once

namespace cli {

enum class Text {
    OverviewHead,      // the overview down to "Commands:"
    OverviewTail,      // the overview after the list of commands
    Usage,             // "usage: scrapset %s\n"
    UnknownCommand,    // "scrapset: unknown command '%s'%s\n"
    AndNoSuchFolder,   // the second %s of UnknownCommand for a path
    HelpUnknown,       // "scrapset help: unknown command '%s'\n"
    NoSuchFolder,      // "scrapset%s%s: %s: no such folder\n"
    MoreThanOneDir,    // "more than one directory given"
    UnknownOption,     // "unknown option "
    DirMissing,        // "the directory is missing"
    Converted,         // "converted version %s in %s\n"
    ConvertedInto,     // "converted version %s in %s into %s\n"
    RecordsRead,       // "  records read: ..."
    Written,
    TextsStored,
    PassedOver,
    FoldersDone,       // "\n%zu folders:\n"
    SetsChecked,       // "%d sets checked in %s, %d problems\n"
    Count_             // the number of texts
};

// The text in the user's language.
const char* text(Text id);
// Whether the texts are the Japanese ones.
bool japanese();

}  // namespace cli
