// Reading a command's arguments: its options, each a flag ("--json") or one
// that takes a value ("--format VALUE" or "--format=VALUE"), and its
// operands, in the order given.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace cli {

// Takes an option's value or an operand: returns "" when it is taken, else
// the problem with it (a usage error).
using Take = std::function<std::string(const std::string&)>;

struct Option {
    std::string name;          // "--format"
    std::string needs_value;   // "" for a flag; else the problem when no value follows
    Take take;                 // gets the value ("" for a flag)
};

// Reads args in order. An argument that names a flag, or an option followed
// by its value, goes to that option's take; any other argument that begins
// with '-' and has more is an unknown option; the rest ("-" too) are operands
// and go to operand. The value after an option's name is taken whatever it
// is. "--" ends the options: every argument after it is an operand. The
// first problem ends the reading and is returned; "" when every argument
// was taken.
std::string read_arguments(const Args& args, const std::vector<Option>& options, const Take& operand);

// A flag's take: sets on.
Take set_flag(bool& on);
// An option's take: keeps the value in value.
Take keep_value(std::string& value);
// The take of a command's one operand: keeps it in value; another operand
// while value holds one is the problem more.
Take one_operand(std::string& value, const std::string& more);

}  // namespace cli
