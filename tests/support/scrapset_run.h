// Running the scrapset executable from the tests, and reading its JSON.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace scrapset_test {

struct Result {
    int status = -1;
    std::string out;   // standard output
};

// Runs scrapset with the arguments, each as it is, in the time zone UTC
// unless env sets another, in English unless env sets a language (LANG=...,
// LC_...); standard error is dropped unless asked for.
inline Result scrapset_with(const std::vector<std::string>& words, bool with_stderr = false,
                            const std::string& env = "TZ=UTC", const std::string& program = SCRAPSET_EXE) {
    std::vector<std::string> settings{env};
    if (env.rfind("LANG=", 0) != 0 && env.rfind("LC_", 0) != 0) settings.push_back("LC_ALL=C");
    const testsupport::ProgramResult r = testsupport::run_program(program, words, with_stderr, settings);
    return Result{r.status, r.out};
}

// The same with the arguments separated by spaces.
inline Result scrapset(const std::string& args, bool with_stderr = false, const std::string& env = "TZ=UTC") {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string w; in >> w;) words.push_back(w);
    return scrapset_with(words, with_stderr, env);
}

// JSON as the tool writes it, read with the library that writes it:
// valid() when text is one JSON value, strictly UTF-8.
class Json {
public:
    explicit Json(const std::string& s) : s_(s) {}
    bool valid() const { return nlohmann::json::accept(s_); }

private:
    const std::string& s_;
};

// The JSON value of text; a discarded value (is_discarded()) when text is none.
inline nlohmann::json parse_json(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

// True when text holds part.
inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The bytes of a file as a string.
inline std::string file_text(const std::string& path) {
    auto bytes = testsupport::read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace scrapset_test
