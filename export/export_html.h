// The notes of a set as one web page: a single self-contained HTML file
// (its style, its script and the notes inside it; nothing is fetched) that
// lists the categories with their counts and the titles under them, shows
// the selected note, and searches titles and texts as one types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace exports {

struct PageNote {
    int32_t record = 0;    // in the set's table: the page's address names a note by it (#note=N)
    size_t category = 0;   // index into Page::categories
    std::string title, text;   // UTF-8; the text's line ends as the set has them
    bool times = false;        // created, updated and tag are known (versions 5, 6, the new set)
    std::string created, updated, tag;
    bool text_lost = false;    // the text could not be read whole
};

struct Page {
    std::string heading;   // the page's title
    std::string source;    // the folder of the set
    std::string set;       // which set it is, for people
    std::vector<std::string> categories;   // UTF-8, in the set's order; empty ones too
    std::vector<PageNote> notes;           // in the set's order
};

// The whole page, UTF-8.
std::string html_page(const Page& page);

// A UTF-8 string as a JSON string that can stand inside an HTML script
// element: besides what JSON escapes, '<', '>' and '&' (so that no "</script>"
// or "<!--" can end or bend the element) and U+2028 and U+2029 are written as
// \u escapes. Line ends become \n (CR LF and a lone CR too).
std::string script_json_string(const std::string& utf8);

// Text for HTML: &, <, >, " and ' as character references.
std::string html_text(const std::string& utf8);

}  // namespace exports
