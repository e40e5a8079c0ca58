// The main form's values in one table: client area, place, caption, font, and
// each control with its place, size, caption and tab order, in the order the
// controls are created. The Win32 window is built from this table; a test
// holds the Qt form description (main_form.ui) against it, so that the two
// windows show the same form.
#pragma once

#include <cstdint>
#include <string_view>

namespace form {

enum class Kind { Label, Button };

struct Control {
    std::string_view name;
    Kind kind;
    int left, top, width, height;   // pixels, in the form's client area
    std::string_view caption;       // UTF-8
    int tab_order;                  // -1: not visited by the tab key
    bool red;                       // the notice: a font of its own, in red
};

// The form's client area in pixels at the layout's 96 dpi: this is what binds.
// Both windows keep it whole, scaled by the screen's DPI / 96, and put their
// frame around it.
inline constexpr int kClientWidth = 297, kClientHeight = 302;
// The form's outer place and size in pixels (frame included) at 96 dpi. The
// size was measured on the thin frames the form was made on (4-pixel sides, a
// 19-pixel title bar); thicker frames make the window larger.
inline constexpr int kLeft = 218, kTop = 222, kWidth = 305, kHeight = 329;
inline constexpr std::string_view kCaption = "Scribbletonコンバータ";

// The font of the form and of every control: Shift_JIS character set,
// 12-pixel characters (height -12), no style. The layout was made at 96
// pixels per inch.
inline constexpr std::string_view kFontFace = "ＭＳ Ｐゴシック";
inline constexpr int kFontHeight = -12;
inline constexpr int kFontCharset = 128;   // Shift_JIS
inline constexpr int kLayoutDpi = 96;
// The face that stands in for kFontFace where it is not installed: its widths
// match the face the layout was made for.
inline constexpr std::string_view kFontStandIn = "IPAPGothic";
inline constexpr uint32_t kNoticeColour = 0xFF0000;   // RGB

inline constexpr Control kControls[] = {
    {"Status", Kind::Label, 48, 40, 196, 12, "Scribbletonのデータの変換を行います", -1, false},
    {"Label1", Kind::Label, 24, 248, 242, 12, "次回からはｺﾝﾊﾞｰﾀは作りません。HELPを必読。", -1, true},
    {"Convert", Kind::Button, 80, 80, 137, 25, "Ｖｅｒ 3.xxからコンバート", 0, false},
    {"Fin", Kind::Button, 103, 272, 75, 25, "終了", 2, false},
    {"From4", Kind::Button, 80, 123, 137, 25, "Ｖｅｒ 4.xxからコンバート", 1, false},
    {"From5", Kind::Button, 80, 165, 137, 25, "Ｖｅｒ5.xxからコンバート", 3, false},
    {"From6", Kind::Button, 80, 208, 137, 25, "Ｖｅｒ6.xxからコンバート", 4, false},
};

// After a run that moved a new set that was there aside, a message box with
// the form's caption says where: this text, then the folder.
inline constexpr std::string_view kBackupMessage = "以前の新しいデータ（scribl7.*）を次のフォルダに移しました: ";

constexpr const Control* find(std::string_view name) {
    for (const Control& c : kControls)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace form
