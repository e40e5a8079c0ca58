// The form's table (form_layout.h), from which the Win32 window is built, and
// the Qt form description (main_form.ui) say the same: client area, places,
// captions, fonts, the notice's colour, the order of creation and the tab
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app/form_layout.h"

namespace {

std::string unescape(std::string s) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, std::strlen(from), to);
    return s;
}

struct UiWidget {
    std::string cls, name, body;
};

struct Rect {
    int x = -1, y = -1, w = -1, h = -1;
    bool operator==(const Rect&) const = default;
};

Rect geometry(const std::string& body) {
    static const std::regex re(
        R"re(<property name="geometry">\s*<rect>\s*<x>(\d+)</x>\s*<y>(\d+)</y>\s*<width>(\d+)</width>\s*<height>(\d+)</height>)re");
    std::smatch m;
    if (!std::regex_search(body, m, re)) return {};
    return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

std::string string_property(const std::string& body, const std::string& name) {
    const std::regex re("<property name=\"" + name + "\">\\s*<string>([^<]*)</string>");
    std::smatch m;
    return std::regex_search(body, m, re) ? unescape(m[1]) : std::string("(none)re");
}

struct Font {
    std::string family;
    int points = 0;
    bool present = false;
};

Font font_of(const std::string& body) {
    static const std::regex re(R"re(<property name="font">\s*<font>\s*<family>([^<]*)</family>\s*<pointsize>(\d+)</pointsize>)re");
    std::smatch m;
    if (!std::regex_search(body, m, re)) return {};
    return {unescape(m[1]), std::stoi(m[2]), true};
}

bool red_text(const std::string& body) {
    static const std::regex re(
        R"re(<colorrole role="WindowText">\s*<brush brushstyle="SolidPattern">\s*<color alpha="255">\s*<red>255</red>\s*<green>0</green>\s*<blue>0</blue>)re");
    return std::regex_search(body, re);
}

class FormLayout : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(SCRAP_FORM_UI, std::ios::binary);
        ASSERT_TRUE(in) << SCRAP_FORM_UI;
        ui = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The form is the first widget; its controls are the widgets inside it.
        const std::regex widget(R"re(<widget class="(\w+)" name="(\w+)">)re");
        std::vector<std::smatch> found;
        for (auto it = std::sregex_iterator(ui.begin(), ui.end(), widget); it != std::sregex_iterator(); ++it) {
            const size_t start = static_cast<size_t>(it->position(0));
            const size_t end = ui.find("</widget>", start);
            ASSERT_NE(end, std::string::npos);
            widgets.push_back({(*it)[1], (*it)[2], ui.substr(start, end - start)});
        }
        ASSERT_FALSE(widgets.empty());
        // The form's own properties stand before its first control.
        const size_t first_control = widgets.size() > 1 ? ui.find(widgets[1].body) : ui.size();
        form_body = ui.substr(0, first_control);
        widgets.erase(widgets.begin());
    }

    std::string ui, form_body;
    std::vector<UiWidget> widgets;
};

// The form's geometry in the description is its place and its client area,
// as Qt takes it for a window.
TEST_F(FormLayout, FormGeometryCaptionAndFont) {
    EXPECT_EQ(geometry(form_body), (Rect{form::kLeft, form::kTop, form::kClientWidth, form::kClientHeight}));
    EXPECT_EQ(string_property(form_body, "windowTitle"), form::kCaption);
    const Font f = font_of(form_body);
    ASSERT_TRUE(f.present);
    EXPECT_EQ(f.family, form::kFontFace);
    // Points at the layout's 96 pixels per inch give the table's pixel height.
    EXPECT_EQ(f.points * form::kLayoutDpi / 72, -form::kFontHeight);
    EXPECT_EQ(f.points * form::kLayoutDpi % 72, 0);
}

TEST_F(FormLayout, ControlsInCreationOrderWithTheirPlacesCaptionsAndFonts) {
    ASSERT_EQ(widgets.size(), std::size(form::kControls));
    for (size_t i = 0; i < widgets.size(); ++i) {
        const form::Control& c = form::kControls[i];
        const UiWidget& w = widgets[i];
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(w.name, c.name);
        EXPECT_EQ(w.cls, c.kind == form::Kind::Button ? "QPushButton" : "QLabel");
        EXPECT_EQ(geometry(w.body), (Rect{c.left, c.top, c.width, c.height}));
        EXPECT_EQ(string_property(w.body, "text"), c.caption);
        EXPECT_EQ(red_text(w.body), c.red);
        // The notice has a font of its own, of the same face and height.
        const Font f = font_of(w.body);
        EXPECT_EQ(f.present, c.red);
        if (f.present) {
            EXPECT_EQ(f.family, form::kFontFace);
            EXPECT_EQ(f.points * form::kLayoutDpi / 72, -form::kFontHeight);
        }
    }
}

TEST_F(FormLayout, TabOrder) {
    std::vector<std::string> ui_order;
    const std::regex tabstop(R"re(<tabstop>(\w+)</tabstop>)re");
    for (auto it = std::sregex_iterator(ui.begin(), ui.end(), tabstop); it != std::sregex_iterator(); ++it)
        ui_order.push_back((*it)[1]);
    std::vector<const form::Control*> stops;
    for (const form::Control& c : form::kControls)
        if (c.tab_order >= 0) stops.push_back(&c);
    std::sort(stops.begin(), stops.end(), [](auto* a, auto* b) { return a->tab_order < b->tab_order; });
    std::vector<std::string> table_order;
    for (size_t i = 0; i < stops.size(); ++i) {
        EXPECT_EQ(stops[i]->tab_order, static_cast<int>(i));   // no gaps, no doubles
        table_order.emplace_back(stops[i]->name);
    }
    EXPECT_EQ(ui_order, table_order);
    EXPECT_EQ(table_order, (std::vector<std::string>{"Convert", "From4", "Fin", "From5", "From6"}));
}

}  // namespace
