// scrapset: converts, inspects, checks and makes scrap sets without a window.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "tools/commands.h"

namespace cli {

namespace {

// Runs the command line: main looks up the first argument in one table of commands and hands the
// remaining arguments to the function found there. The same table supplies the synopsis and help
// texts, so usage errors, the overview and --help agree with what can be run. Help goes to stdout
// with kOk, while a missing or unknown command prints the overview to stderr and returns kUsage.
struct Command {
    int (*run)(const Args&);
    const char* synopsis;
    const char* help;
};

// The table is built on the first call and then shared. The map sorts by name, so the overview
// lists check, convert, dump, sample, whatever the order here.
const std::map<std::string, Command>& commands() {
    static const std::map<std::string, Command> table = {
        {"convert",
         {convert_command, "convert --from 3|4|5|6 [DIR]",
          "Converts the old scrap set of the given version in DIR (default: the current\n"
          "directory) into the new set (scribl7.*) in the same directory, as the\n"
          "window's buttons do. The old files are only read.\n"
          "Exit status: 0 done, 3 no old data of that version in DIR, 1 failure."}},
        {"dump",
         {dump_command, "dump FILE [--json]",
          "Prints a table file (.dat, .tx of versions 6 and 7), an index file (.ix0,\n"
          ".ix1, .itx), a block text file (.tx of versions 3 to 5) or, given a text\n"
          "store's table, its texts by identifier. Text is shown as UTF-8; bytes that\n"
          "do not convert are shown escaped. --json prints the same as JSON."}},
        {"check",
         {check_command, "check DIR",
          "Checks every scrap set in DIR: table headers, indexes (every live record\n"
          "once, key order, tree shape) and texts. Prints one line per problem and a\n"
          "summary. Exit status: 0 clean, 1 problems found."}},
        {"sample",
         {sample_command, "sample --version 3|4|5|6 DIR",
          "Writes a small sample scrap set of the given version into DIR, for trying\n"
          "the converter."}},
    };
    return table;
}

void print_overview(FILE* out) {
    std::fprintf(out, "usage: scrapset COMMAND [ARGS]\n\nCommands:\n");
    for (const auto& [name, c] : commands()) std::fprintf(out, "  scrapset %s\n", c.synopsis);
    std::fprintf(out, "\n'scrapset COMMAND --help' describes a command.\n");
}

}  // namespace

// A command name not in the table still gets the problem line, just no usage line. The returned
// kUsage lets callers report and leave in one statement.
int usage_error(const std::string& command, const std::string& problem) {
    auto it = commands().find(command);
    std::fprintf(stderr, "scrapset %s: %s\n", command.c_str(), problem.c_str());
    if (it != commands().end()) std::fprintf(stderr, "usage: scrapset %s\n", it->second.synopsis);
    return kUsage;
}

bool wants_help(const Args& args) {
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

// The result ends in a slash, so file names can be appended directly: "a/../b" under /home gives
// "/home/b/". dir must not be empty, since back() needs a character.
std::string absolute_dir(const std::string& dir) {
    std::error_code ec;
    std::string d = std::filesystem::absolute(dir, ec).lexically_normal().string();
    // If the path can't be made absolute, the directory is used as given.
    if (d.empty()) d = dir;
    if (d.back() != '/') d += '/';
    return d;
}

// The name must be in the table, as at() throws otherwise; main looks it up first.
int show_help(const std::string& name) {
    const Command& c = commands().at(name);
    std::printf("usage: scrapset %s\n\n%s\n", c.synopsis, c.help);
    return kOk;
}

}  // namespace cli

int main(int argc, char* argv[]) {
    cli::Args args(argv + 1, argv + argc);
    if (args.empty()) {
        cli::print_overview(stderr);
        return cli::kUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        cli::print_overview(stdout);
        return cli::kOk;
    }
    auto it = cli::commands().find(args[0]);
    if (it == cli::commands().end()) {
        std::fprintf(stderr, "scrapset: unknown command '%s'\n", args[0].c_str());
        cli::print_overview(stderr);
        return cli::kUsage;
    }
    cli::Args rest(args.begin() + 1, args.end());
    // Help is tested before the command parses anything, so "sample --bad --help" prints the help
    // and writes nothing.
    if (cli::wants_help(rest)) return cli::show_help(args[0]);
    return it->second.run(rest);
}
