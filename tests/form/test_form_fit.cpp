// The form as a window shows it (form_fit.h): the layout scaled by DPI / 96,
// the face that stands in for a missing one, and the controls grown where a
// caption measured in the face the system gives would not fit.
#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/form_fit.h"

namespace form {
// How a test shows a rectangle (found by argument-dependent lookup).
static std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.left << ", " << r.top << ", " << r.width << " x " << r.height << ")";
}
}  // namespace form

namespace {

using form::Extent;
using form::Rect;

TEST(FormScale, LengthsRoundToTheNearestPixel) {
    const struct {
        int length, dpi, scaled;
    } cases[] = {
        {297, 96, 297}, {302, 96, 302},  {297, 144, 446}, {302, 144, 453}, {137, 144, 206}, {25, 120, 31},
        {1, 144, 2},    {3, 120, 4},     {5, 120, 6},     {218, 192, 436}, {0, 144, 0},     {-12, 144, -18},
        {-12, 120, -15}, {-12, 96, -12}, {-3, 144, -5},   {12, 72, 9},
    };
    for (const auto& c : cases) EXPECT_EQ(form::scale(c.length, c.dpi), c.scaled) << c.length << " at " << c.dpi;
    EXPECT_EQ(form::font_height(144), -18);
    EXPECT_EQ(form::font_height(96), form::kFontHeight);
}

// Edges are scaled, not sizes: rectangles that meet or line up at 96 dpi do so
// at every DPI, and the layout at 96 dpi is the table.
TEST(FormScale, RectanglesKeepTheirEdgesTogether) {
    for (int dpi : {96, 110, 120, 144, 168, 192, 240}) {
        SCOPED_TRACE(dpi);
        const Rect a{80, 80, 137, 25}, b{80, 105, 137, 18}, c{217, 80, 5, 25};
        EXPECT_EQ(form::scale(a, dpi).bottom(), form::scale(b, dpi).top);
        EXPECT_EQ(form::scale(a, dpi).right(), form::scale(c, dpi).left);
        EXPECT_EQ(form::scale(a, dpi).right(), form::scale(a.right(), dpi));
        for (const form::Control& k : form::kControls) {
            const Rect r = form::scale(form::rect_of(k), dpi);
            EXPECT_EQ(r.left, form::scale(k.left, dpi));
            EXPECT_EQ(r.right(), form::scale(k.left + k.width, dpi));
            EXPECT_EQ(r.bottom(), form::scale(k.top + k.height, dpi));
        }
    }
    EXPECT_EQ(form::scale(Rect{103, 272, 75, 25}, 96), (Rect{103, 272, 75, 25}));
    EXPECT_EQ(form::scale(Rect{103, 272, 75, 25}, 144), (Rect{155, 408, 112, 38}));
}

TEST(FormFaces, TheLayoutsFaceElseTheFirstInstalledStandInElseTheMessageFont) {
    const struct {
        std::vector<std::string_view> installed;
        std::string_view message_font;
        std::string chosen;
    } cases[] = {
        {{form::kFontFace, "Yu Gothic UI", "Meiryo UI"}, "Segoe UI", std::string(form::kFontFace)},
        {{"Yu Gothic UI", "Meiryo UI"}, "Segoe UI", "Yu Gothic UI"},
        {{"Meiryo UI", "Yu Gothic UI"}, "Segoe UI", "Yu Gothic UI"},   // the list's order, not the system's
        {{"Meiryo UI"}, "Segoe UI", "Meiryo UI"},
        {{"MS UI Gothic", "Arial"}, "MS UI Gothic", "MS UI Gothic"},
        {{}, "Segoe UI", "Segoe UI"},
        {{}, "", std::string(form::kFontFace)},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        const auto installed = [&](std::string_view face) {
            asked.emplace_back(face);
            for (std::string_view f : c.installed)
                if (f == face) return true;
            return false;
        };
        EXPECT_EQ(form::choose_face(installed, c.message_font), c.chosen);
        EXPECT_EQ(asked.front(), form::kFontFace);
    }
}

// Measures as a face of fixed advance would: each code point w pixels wide
// (a half-width one too), h pixels high.
form::Measure fixed(int w, int h) {
    return [w, h](std::string_view text) {
        int points = 0;
        for (unsigned char ch : text) points += (ch & 0xC0) != 0x80;
        return Extent{points * w, h};
    };
}

const std::vector<const char*> kNoTexts;

Rect place_in(const form::Arrangement& a, std::string_view name) { return a.at(name); }

// Where the captions fit, every control is at its scaled place; the status
// line is as wide as its caption.
TEST(FormArrange, CaptionsThatFitLeaveTheLayout) {
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        const form::Arrangement a = form::arrange(dpi, fixed(form::scale(4, dpi), form::scale(12, dpi)), kNoTexts);
        EXPECT_EQ(a.dpi, dpi);
        EXPECT_EQ(a.client_width, form::scale(form::kClientWidth, dpi));
        EXPECT_EQ(a.client_height, form::scale(form::kClientHeight, dpi));
        for (size_t i = 0; i < std::size(form::kControls); ++i) {
            const form::Control& c = form::kControls[i];
            SCOPED_TRACE(std::string(c.name));
            Rect r = form::scale(form::rect_of(c), dpi);
            if (c.name == "Status") r.width = 23 * form::scale(4, dpi);   // its caption's 23 code points
            EXPECT_EQ(a.controls[i], r);
            EXPECT_EQ(place_in(a, c.name), r);
        }
    }
}

// A wider face: a label grows to the right and down, a button evenly on both
// sides with its padding, and each stays inside the client area; the client
// area grows only where a control or a status text would not fit in it.
TEST(FormArrange, WiderCaptionsGrowTheirControls) {
    const int dpi = 96, h = 13;
    const std::vector<const char*> texts = {"短い", "変換中に読み書きできないデータがありました"};
    const form::Arrangement a = form::arrange(dpi, fixed(11, h), texts);
    EXPECT_EQ(a.client_width, form::kClientWidth);
    EXPECT_EQ(a.client_height, form::kClientHeight);
    // "Ｖｅｒ 3.xxからコンバート": 15 code points, 165 pixels + 2 x 4 padding = 173 in
    // place of 137: 36 more, 18 of them on the left.
    EXPECT_EQ(a.at("Convert"), (Rect{80 - 18, 80, 173, 25}));
    EXPECT_EQ(a.at("From5"), (Rect{80 - 12, 165, 14 * 11 + 8, 25}));
    EXPECT_EQ(a.at("Fin"), (Rect{103, 272, 75, 25}));   // fits: stays
    // The notice, 26 code points, would pass the right edge: it moves left.
    EXPECT_EQ(a.at("Label1"), (Rect{form::kClientWidth - 26 * 11, 248, 26 * 11, h}));
    EXPECT_EQ(a.at("Status"), (Rect{form::kClientWidth - 23 * 11, 40, 23 * 11, h}));
    // Wider than the client area: the client area grows.
    const form::Arrangement b = form::arrange(dpi, fixed(12, h), kNoTexts);
    EXPECT_EQ(b.client_width, 26 * 12);
    EXPECT_EQ(b.at("Label1"), (Rect{0, 248, 26 * 12, h}));
    for (const form::Arrangement* x : {&a, &b}) {
        for (const Rect& r : x->controls) {
            EXPECT_GE(r.left, 0) << r;
            EXPECT_GE(r.top, 0) << r;
            EXPECT_LE(r.right(), x->client_width) << r;
            EXPECT_LE(r.bottom(), x->client_height) << r;
        }
    }
}

TEST(FormArrange, TallerFontsGrowLabelsDownAndButtonsEvenly) {
    const form::Arrangement a = form::arrange(96, fixed(4, 20), kNoTexts);
    EXPECT_EQ(a.at("Label1"), (Rect{24, 248, 242, 20}));
    // 20 + 2 x 4 = 28 in place of 25: one more above, two below.
    EXPECT_EQ(a.at("From4"), (Rect{80, 122, 137, 28}));
}

// The client area is as wide as the widest text the status line can show.
TEST(FormArrange, StatusTextsWidenTheClientArea) {
    const std::string wide(40, 'x');
    const std::vector<const char*> wide_texts = {wide.c_str()};
    EXPECT_EQ(form::arrange(96, fixed(8, 12), wide_texts).client_width, 320);
    EXPECT_EQ(form::arrange(96, fixed(7, 12), wide_texts).client_width, form::kClientWidth);
}

TEST(FormArrange, StatusLineKeepsItsPlaceUnlessItWouldLeaveTheClientArea) {
    const form::Arrangement a = form::arrange(96, fixed(4, 13), kNoTexts);
    const struct {
        Extent text;
        int client_width;
        Rect place;
    } cases[] = {
        {{100, 13}, 297, {48, 40, 100, 13}},
        {{249, 13}, 297, {48, 40, 249, 13}},
        {{250, 13}, 297, {47, 40, 250, 13}},
        {{297, 13}, 297, {0, 40, 297, 13}},
        {{300, 13}, 297, {0, 40, 300, 13}},
        {{100, 11}, 297, {48, 40, 100, 13}},   // not lower than its arranged height
        {{100, 16}, 297, {48, 40, 100, 16}},
        {{250, 13}, 400, {48, 40, 250, 13}},
    };
    for (const auto& c : cases) EXPECT_EQ(form::status_place(a, c.text, c.client_width), c.place) << c.text.width;
}

}  // namespace
