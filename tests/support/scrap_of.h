// Test support: an old scrap of a category, a title and a text, the rest as
// the sample sets fill it in.
#pragma once

#include <string>

#include "scrapsets/sample_sets.h"

namespace testsupport {

inline samples::Scrap scrap_of(const std::string& category, const std::string& title, const std::string& text) {
    samples::Scrap s;
    s.category = category;
    s.title = title;
    s.text = text;
    return s;
}

}  // namespace testsupport
