// The tool's reading of a command's arguments: flags, options with a value in
// either form, operands, and the first problem in the order given.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/options.h"

namespace {

// What a command with a flag, an option with a value and one operand took.
struct Taken {
    bool json = false;
    std::string format;
    std::string dir;
    std::string problem;
    bool operator==(const Taken&) const = default;
};

void PrintTo(const Taken& t, std::ostream* os) {
    *os << "json=" << t.json << " format=[" << t.format << "] dir=[" << t.dir << "] problem=[" << t.problem << "]";
}

Taken read(const cli::Args& args) {
    Taken t;
    auto format = [&t](const std::string& value) -> std::string {
        if (value == "bad") return "unknown format " + value;
        t.format = value;
        return "";
    };
    t.problem = cli::read_arguments(
        args, {{"--json", "", cli::set_flag(t.json)}, {"--format", "--format needs a value", format}},
        cli::one_operand(t.dir, "more than one directory given"));
    return t;
}

TEST(Options, TakeFlagsValuesAndOperandsAndStopAtTheFirstProblem) {
    struct Case {
        cli::Args args;
        Taken taken;
    };
    const std::string unknown = cli::text(cli::Text::UnknownOption);   // in the user's language
    const Case cases[] = {
        {{}, {}},
        {{"--json", "d"}, {true, "", "d", ""}},
        {{"d", "--format", "md"}, {false, "md", "d", ""}},
        {{"--format=md"}, {false, "md", "", ""}},
        {{"--format="}, {false, "", "", ""}},
        // The value after the name is taken whatever it is.
        {{"--format", "--json"}, {false, "--json", "", ""}},
        {{"-"}, {false, "", "-", ""}},
        {{"--format"}, {false, "", "", "--format needs a value"}},
        {{"d", "--format"}, {false, "", "d", "--format needs a value"}},
        {{"--json=1"}, {false, "", "", unknown + "--json=1"}},
        {{"--formats", "md"}, {false, "", "", unknown + "--formats"}},
        {{"-x", "d"}, {false, "", "", unknown + "-x"}},
        {{"d", "e", "--bogus"}, {false, "", "d", "more than one directory given"}},
        {{"--bogus", "d", "e"}, {false, "", "", unknown + "--bogus"}},
        {{"--format", "bad", "--bogus"}, {false, "", "", "unknown format bad"}},
        {{"--json", "--format=bad", "d"}, {true, "", "", "unknown format bad"}},
        // "--" ends the options: what follows is an operand, a second "--" too.
        {{"--json", "--", "--format"}, {true, "", "--format", ""}},
        {{"--", "-x"}, {false, "", "-x", ""}},
        {{"--", "--", "d"}, {false, "", "--", "more than one directory given"}},
        {{"--", "d", "--json"}, {false, "", "d", "more than one directory given"}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "]";
        EXPECT_EQ(read(c.args), c.taken) << line;
    }
}

}  // namespace
