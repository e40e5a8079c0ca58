/*
 * Walks an argument list once, handing each value or operand to a Take that stores it or answers
 * with a problem. The takes made here keep references to the caller's variables, which must
 * outlive them.
 */
#include "cli/options.h"

#include "cli/messages.h"

namespace cli {

std::string read_arguments(const Args& args, const std::vector<Option>& options, const Take& operand) {
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--" && !options_ended) {
            options_ended = true;
            continue;
        }
        if (options_ended) {
            if (std::string problem = operand(a); !problem.empty()) return problem;
            continue;
        }
        const Option* named = nullptr;
        std::string value;
        for (const Option& o : options) {
            if (a == o.name) {
                named = &o;
                if (o.needs_value.empty()) break;
                // The problem text of an option doubles as the mark that it needs a value, so it
                // must not be empty for one.
                if (i + 1 == args.size()) return o.needs_value;
                value = args[++i];
                break;
            }
            // The '=' is part of the prefix: --format=json matches --format, --formats=json does
            // not.
            if (!o.needs_value.empty() && a.rfind(o.name + "=", 0) == 0) {
                named = &o;
                value = a.substr(o.name.size() + 1);
                break;
            }
        }
        std::string problem;
        if (named) problem = named->take(value);
        else if (a.size() > 1 && a[0] == '-') problem = text(Text::UnknownOption) + a;
        else problem = operand(a);
        if (!problem.empty()) return problem;
    }
    return "";
}

Take set_flag(bool& on) {
    return [&on](const std::string&) {
        on = true;
        return std::string();
    };
}

Take keep_value(std::string& value) {
    return [&value](const std::string& v) {
        value = v;
        return std::string();
    };
}

Take one_operand(std::string& value, const std::string& more) {
    return [&value, more](const std::string& a) {
        // Emptiness is the mark for no operand yet, so value must start out empty.
        if (!value.empty()) return more;
        value = a;
        return std::string();
    };
}

}  // namespace cli
