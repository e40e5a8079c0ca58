// The form as a window shows it: the table's layout (form_layout.h) scaled by
// the screen's DPI / 96, in the face the system really has, with every control
// grown where its caption, measured in that face, would not fit. The windows
// give the measurements; nothing here asks the system.
#pragma once

#include <array>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "app/form_layout.h"

namespace form {

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    constexpr int right() const { return left + width; }
    constexpr int bottom() const { return top + height; }
    bool operator==(const Rect&) const = default;
};

// A length of the layout at dpi: length * dpi / 96, rounded to the nearest
// pixel, halves away from zero.
constexpr int scale(int length, int dpi) {
    const long long n = static_cast<long long>(length < 0 ? -length : length) * dpi;
    const int scaled = static_cast<int>((n + kLayoutDpi / 2) / kLayoutDpi);
    return length < 0 ? -scaled : scaled;
}

// A rectangle of the layout at dpi. Its edges are scaled, not its size, so
// that controls that line up or meet at 96 dpi do so at every dpi.
constexpr Rect scale(const Rect& r, int dpi) {
    const int left = scale(r.left, dpi), top = scale(r.top, dpi);
    return {left, top, scale(r.right(), dpi) - left, scale(r.bottom(), dpi) - top};
}

// A control's place and size in the table.
constexpr Rect rect_of(const Control& c) { return {c.left, c.top, c.width, c.height}; }

// The height of the form's font at dpi, as a font is asked for: negative, the
// height of the characters without the leading.
constexpr int font_height(int dpi) { return scale(kFontHeight, dpi); }

// Room that a button keeps between its edge and its caption on every side, in
// pixels at 96 dpi: the button's raised border and its focus rectangle.
inline constexpr int kButtonPadding = 4;

// The Japanese UI faces that stand in for kFontFace where it is not
// installed, the first installed one taken; after them the system's message
// font.
inline constexpr std::string_view kStandInFaces[] = {"Yu Gothic UI", "Meiryo UI"};

// The face the form's text is drawn in: kFontFace where installed says it is,
// else the first installed of kStandInFaces, else message_font (or kFontFace,
// when that is empty too).
std::string choose_face(const std::function<bool(std::string_view face)>& installed, std::string_view message_font);

// How large a text is drawn in the form's font, in pixels: its advance and
// the height of the font's cell.
struct Extent {
    int width = 0, height = 0;
};
using Measure = std::function<Extent(std::string_view text)>;

struct Arrangement {
    int dpi = kLayoutDpi;
    int client_width = 0, client_height = 0;
    std::array<Rect, std::size(kControls)> controls{};   // in the order of kControls
    // The place of the control of this name (the first control for an unknown name).
    const Rect& at(std::string_view name) const;
};

// The form at dpi. measure gives the extent of a text in the form's font at
// that dpi. Every control is where the table puts it, scaled, unless its
// caption does not fit: then a label grows to the right and down, a button
// grows evenly on both sides (keeping kButtonPadding, scaled, around the
// caption), and either is moved back inside the client area where it would
// leave it. The status line is as wide as its caption. The client area is
// the table's, scaled, or wider where a control or one of status_texts (the
// texts the status line can show) needs it.
Arrangement arrange(int dpi, const Measure& measure, std::span<const char* const> status_texts);

// The status line showing a text of this extent: at its arranged place and
// height, as wide as the text, moved left where it would pass the right edge
// of a client area client_width wide.
Rect status_place(const Arrangement& arrangement, Extent text, int client_width);

}  // namespace form
