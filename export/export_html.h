// The notes of a set as one web page: a single self-contained HTML file
// (its style, its script and the notes inside it; nothing is fetched) that
// lists the categories with their counts and the titles under them, shows
// the selected note, and searches titles and texts as one types. The
// categories and their counts come before the notes, so that the browser
// shows them while it reads the rest; the notes follow in parts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace exports {

struct PageNote {
    int32_t record = 0;    // in the set's table: the page's address names a note by it (#note=N)
    size_t category = 0;   // index into PageHead::categories
    std::string title, text;   // UTF-8; the text's line ends as the set has them
    bool times = false;        // created, updated and tag are known (versions 5, 6, the new set)
    std::string created, updated, tag;
    bool text_lost = false;    // the text could not be read whole
};

// What the page says before its notes.
struct PageHead {
    std::string heading;   // the page's title
    std::string source;    // the folder of the set
    std::string set;       // which set it is, for people
    std::vector<std::string> categories;   // UTF-8, in the set's order; empty ones too
    std::vector<size_t> counts;            // the notes of each category
    bool dated = false;                    // the notes have times
};

// Notes in each part of the page.
inline constexpr size_t kNotesInPart = 1000;

// Writes the page a piece at a time into out, so that a set of any size
// needs no more than a part's titles and times at a time: start, each note
// in the set's order (a category's notes one after the other), then end.
class PageWriter {
public:
    explicit PageWriter(std::string& out) : out_(out) {}
    void start(const PageHead& head);
    void note(const PageNote& n);
    void end();

private:
    void end_part();

    std::string& out_;
    std::string part_;   // the notes of the part being written, their texts aside
    size_t in_part_ = 0;
};

// A UTF-8 string as a JSON string that can stand inside an HTML script
// element: besides what JSON escapes, '<', '>' and '&' (so that no "</script>"
// or "<!--" can end or bend the element) and U+2028 and U+2029 are written as
// \u escapes. Line ends become \n (CR LF and a lone CR too).
std::string script_json_string(const std::string& utf8);

// Text for HTML: &, <, >, " and ' as character references.
std::string html_text(const std::string& utf8);

}  // namespace exports
