/*
 * Computes pixel places for the form's controls from the layout table and text sizes the caller
 * measures. arrange scales and grows the controls, and status_place then refits the status line to
 * a text using that result. Nothing is kept between calls, so another dpi or face needs a new
 * arrange.
 */
#include "app/form_fit.h"

#include <algorithm>

namespace form {

std::string choose_face(const std::function<bool(std::string_view face)>& installed, std::string_view message_font) {
    if (installed(kFontFace)) return std::string(kFontFace);
    for (std::string_view face : kStandInFaces)
        if (installed(face)) return std::string(face);
    return std::string(message_font.empty() ? kFontFace : message_font);
}

const Rect& Arrangement::at(std::string_view name) const {
    // controls is filled by kControls index, so both arrays must keep the same order.
    for (size_t i = 0; i < std::size(kControls); ++i)
        if (kControls[i].name == name) return controls[i];
    return controls[0];
}

Arrangement arrange(int dpi, const Measure& measure, std::span<const char* const> status_texts) {
    Arrangement a;
    a.dpi = dpi;
    a.client_width = scale(kClientWidth, dpi);
    a.client_height = scale(kClientHeight, dpi);
    const int padding = scale(kButtonPadding, dpi);

    for (size_t i = 0; i < std::size(kControls); ++i) {
        const Control& c = kControls[i];
        const bool button = c.kind == Kind::Button;
        Rect r = scale(rect_of(c), dpi);
        const Extent caption = measure(c.caption);
        const int need_width = caption.width + (button ? 2 * padding : 0);
        const int need_height = caption.height + (button ? 2 * padding : 0);
        if (c.name == "Status") {
            r.width = caption.width;
            for (const char* text : status_texts) a.client_width = std::max(a.client_width, measure(text).width);
        } else if (need_width > r.width) {
            // Half the growth goes left: a button 80 wide needing 101 moves left 10 and gains 11
            // on the right.
            if (button) r.left -= (need_width - r.width) / 2;
            r.width = need_width;
        }
        if (need_height > r.height) {
            if (button) r.top -= (need_height - r.height) / 2;
            r.height = need_height;
        }
        // Both sizes must cover every control before the clamping loop, since std::clamp is
        // undefined when its upper bound is below 0.
        a.client_width = std::max(a.client_width, r.width);
        a.client_height = std::max(a.client_height, r.height);
        a.controls[i] = r;
    }
    // Back inside the client area, which is now wide and high enough for each.
    for (Rect& r : a.controls) {
        r.left = std::clamp(r.left, 0, a.client_width - r.width);
        r.top = std::clamp(r.top, 0, a.client_height - r.height);
    }
    return a;
}

Rect status_place(const Arrangement& arrangement, Extent text, int client_width) {
    Rect r = arrangement.at("Status");
    r.width = text.width;
    r.height = std::max(r.height, text.height);
    // With left 150, width 200 and client_width 300, left becomes 100; a text wider than the
    // client starts at 0 and runs past the right edge.
    r.left = std::max(0, std::min(r.left, client_width - r.width));
    return r;
}

}  // namespace form
