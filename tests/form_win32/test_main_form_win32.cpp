// The Win32 window: built from the form's table (client area, places,
// captions, fonts, the notice's colour, tab order, enabled states) scaled by
// the screen's DPI, laid out again for a screen of another DPI, a missing face
// replaced with every caption fitting its control, the status line that fits
// its caption, the ways it closes, the conversion buttons, a run that keeps
// the window painted while input waits, and the message box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "app/form_fit.h"
#include "app/form_layout.h"
#include "app/main_form_win32.h"
#include "platform/platform.h"
#include "scrapsets/sample_sets.h"
#include "support/temp_dir.h"

namespace {

std::wstring widen(std::string_view s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string text_of(HWND h) {
    const int len = GetWindowTextLengthW(h);
    std::wstring w(static_cast<size_t>(len) + 1, L'\0');
    GetWindowTextW(h, w.data(), len + 1);
    w.resize(static_cast<size_t>(len));
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), len, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), len, s.data(), n, nullptr, nullptr);
    return s;
}

struct Box {
    int left, top, width, height;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "(" << b.left << ", " << b.top << ", " << b.width << " x " << b.height << ")";
}

// A control's place in its parent's client area.
Box place(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

HWND control(const TMainFm& form, std::string_view name) {
    const std::pair<std::string_view, HWND> all[] = {{"Status", form.Status}, {"Label1", form.Label1},
                                                     {"Convert", form.Convert}, {"Fin", form.Fin},
                                                     {"From4", form.From4},     {"From5", form.From5},
                                                     {"From6", form.From6}};
    for (auto [n, h] : all)
        if (n == name) return h;
    return nullptr;
}

// The extent of a text in a font: its advance and the height of the font's cell.
SIZE text_extent(HFONT font, const std::string& text) {
    const std::wstring w = widen(text);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    extent.cy = std::max<LONG>(extent.cy, metrics.tmHeight);
    return extent;
}

int text_width(HFONT font, const std::string& text) { return text_extent(font, text).cx; }

HFONT font_of(HWND h) { return reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)); }

LOGFONTW logfont_of(HWND h) {
    LOGFONTW lf{};
    GetObjectW(font_of(h), sizeof lf, &lf);
    return lf;
}

Box client_box(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Box box(const form::Rect& r) { return {r.left, r.top, r.width, r.height}; }

// The DPI the system gives programs that are aware of it.
int system_dpi() {
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi;
}

// Where the form puts a control at dpi, when its caption fits its scaled
// place: there, the status line as wide as its text, a label as high as its
// font's cell where that is higher.
Box expected_place(const TMainFm& form, const form::Control& c, int dpi) {
    form::Rect r = form::scale(form::rect_of(c), dpi);
    HWND h = control(form, c.name);
    const SIZE caption = text_extent(font_of(h), text_of(h));
    if (c.name == "Status") r.width = caption.cx;
    if (c.kind == form::Kind::Label) r.height = std::max<int>(r.height, caption.cy);
    return box(r);
}

// The rectangle the system suggests with WM_DPICHANGED for a form at dpi: the
// layout's place scaled, and the frame of this window around the client area.
RECT suggested_rect(HWND window, int client_width, int client_height, int dpi) {
    RECT r{0, 0, client_width, client_height};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
    OffsetRect(&r, form::scale(form::kLeft, dpi) - r.left, form::scale(form::kTop, dpi) - r.top);
    return r;
}

// Moves the form to a screen of another DPI, as the system would.
void move_to_dpi(TMainFm& form, int dpi) {
    RECT suggested = suggested_rect(form.Handle, form::scale(form::kClientWidth, dpi),
                                    form::scale(form::kClientHeight, dpi), dpi);
    SendMessageW(form.Handle, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

bool overlap(const Box& a, const Box& b) {
    return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
           b.top < a.top + a.height;
}

// Every control inside the client area, none over another, every caption
// within its control (a button keeps its padding around it), and the font
// at full height.
void expect_everything_fits(const TMainFm& form, int dpi) {
    const Box client = client_box(form.Handle);
    EXPECT_GE(client.width, form::scale(form::kClientWidth, dpi));
    EXPECT_GE(client.height, form::scale(form::kClientHeight, dpi));
    const int padding = form::scale(form::kButtonPadding, dpi);
    std::vector<Box> seen;
    for (const form::Control& c : form::kControls) {
        SCOPED_TRACE(std::string(c.name));
        HWND h = control(form, c.name);
        const Box at = place(h);
        EXPECT_GE(at.left, 0);
        EXPECT_GE(at.top, 0);
        EXPECT_LE(at.left + at.width, client.width);
        EXPECT_LE(at.top + at.height, client.height);
        for (const Box& other : seen) EXPECT_FALSE(overlap(at, other)) << at << " over " << other;
        seen.push_back(at);
        const SIZE caption = text_extent(font_of(h), text_of(h));
        const int room = c.kind == form::Kind::Button ? 2 * padding : 0;
        EXPECT_LE(caption.cx + room, at.width) << "caption " << caption.cx << " wide";
        EXPECT_LE(caption.cy + room, at.height) << "caption " << caption.cy << " high";
        EXPECT_EQ(logfont_of(h).lfHeight, form::font_height(dpi));
        EXPECT_LE(logfont_of(h).lfHeight, form::kFontHeight);   // never below 12 pixels
    }
}

// Handles what is waiting, as the message loop would, without blocking.
void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Takes a WM_QUIT that a closed form left in the queue; true when there was one.
bool take_quit() {
    MSG msg;
    return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

// The program's directory is a temporary folder; the tick moves on every reading.
class Win32Form : public ::testing::Test {
protected:
    void SetUp() override {
        plat::set_test_program_dir(dir.path());
        plat::set_tick_source([this] { return ++tick; });
    }
    void TearDown() override {
        plat::set_test_program_dir("");
        plat::set_tick_source(nullptr);
        plat::set_message_box_handler(nullptr);
        pump();
        take_quit();
    }
    testsupport::TempDir dir;
    uint32_t tick = 1000;
};

// The client area is the layout's, scaled by the system's DPI (at 96 dpi
// exactly the table's), the frame of this system around it; every control is
// where the table says, scaled.
TEST_F(Win32Form, GeometryAndCaptionsFollowTheTable) {
    TMainFm form;
    ASSERT_NE(form.Handle, nullptr);
    form.show();
    const int dpi = system_dpi();
    EXPECT_EQ(form.arrangement().dpi, dpi);
    EXPECT_EQ(client_box(form.Handle),
              (Box{0, 0, form::scale(form::kClientWidth, dpi), form::scale(form::kClientHeight, dpi)}));
    RECT frame{0, 0, form::scale(form::kClientWidth, dpi), form::scale(form::kClientHeight, dpi)};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    RECT outer{};
    GetWindowRect(form.Handle, &outer);
    EXPECT_EQ((Box{outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top}),
              (Box{form::scale(form::kLeft, dpi), form::scale(form::kTop, dpi), frame.right - frame.left,
                   frame.bottom - frame.top}));
    EXPECT_EQ(text_of(form.Handle), form::kCaption);
    for (const form::Control& c : form::kControls) {
        SCOPED_TRACE(std::string(c.name));
        HWND h = control(form, c.name);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetParent(h), form.Handle);
        EXPECT_EQ(text_of(h), c.caption);
        EXPECT_EQ(place(h), expected_place(form, c, dpi));
        wchar_t cls[32] = {};
        GetClassNameW(h, cls, 32);
        EXPECT_EQ(std::wstring(cls), c.kind == form::Kind::Button ? L"Button" : L"Static");
    }
    if (dpi == form::kLayoutDpi) {
        // The layout's face is there (as its stand-in of the same widths):
        // every control but the status line has the table's place and width.
        for (const form::Control& c : form::kControls) {
            SCOPED_TRACE(std::string(c.name));
            const Box at = place(control(form, c.name));
            EXPECT_EQ((Box{at.left, at.top, c.name == "Status" ? c.width : at.width, at.height}),
                      (Box{c.left, c.top, c.width, at.height}));
        }
    }
}

// On a screen of another DPI (WM_DPICHANGED, as the system sends it) the
// window takes the rectangle the system suggests and arranges the form for
// that DPI: the client area, the controls and the fonts scaled. Back on the
// first screen it is as it was. WM_GETDPISCALEDSIZE gives the system the
// outer size at a DPI: the client area scaled, the frame at that DPI.
TEST_F(Win32Form, ScaledForAScreenOfAnotherDpi) {
    TMainFm form;
    form.show();
    const int first = system_dpi();
    for (int dpi : {120, 144, 192, first}) {
        SCOPED_TRACE(dpi);
        move_to_dpi(form, dpi);
        EXPECT_EQ(form.arrangement().dpi, dpi);
        EXPECT_EQ(client_box(form.Handle),
                  (Box{0, 0, form::scale(form::kClientWidth, dpi), form::scale(form::kClientHeight, dpi)}));
        RECT outer{};
        GetWindowRect(form.Handle, &outer);
        EXPECT_EQ(outer.left, form::scale(form::kLeft, dpi));
        EXPECT_EQ(outer.top, form::scale(form::kTop, dpi));
        for (const form::Control& c : form::kControls) {
            SCOPED_TRACE(std::string(c.name));
            HWND h = control(form, c.name);
            EXPECT_EQ(place(h), expected_place(form, c, dpi));
            const LOGFONTW lf = logfont_of(h);
            EXPECT_EQ(lf.lfHeight, form::font_height(dpi));
            EXPECT_EQ(std::wstring(lf.lfFaceName), widen(form::kFontFace));
            EXPECT_EQ(font_of(h) == form.font(), !c.red);
        }
        expect_everything_fits(form, dpi);

        using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
        auto adjust = reinterpret_cast<Adjust>(
            reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
        if (adjust != nullptr) {
            RECT frame{0, 0, form::scale(form::kClientWidth, dpi), form::scale(form::kClientHeight, dpi)};
            adjust(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, static_cast<UINT>(dpi));
            SIZE size{};
            EXPECT_TRUE(SendMessageW(form.Handle, WM_GETDPISCALEDSIZE, dpi, reinterpret_cast<LPARAM>(&size)));
            EXPECT_EQ(size.cx, frame.right - frame.left);
            EXPECT_EQ(size.cy, frame.bottom - frame.top);
        }
    }
}

// Where the layout's face is missing, the first installed Japanese UI face
// stands in, else the system's message font; its captions are measured and
// the controls grown so that none is cut, at every DPI, and the status line
// shows each of its texts inside the client area. (Under wine none of the
// stand-ins is installed: the system gives a monospaced face, wider than the
// layout's, for all of them.)
TEST_F(Win32Form, MissingFaceIsReplacedAndNoCaptionIsCut) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
    const struct {
        const char* what;
        TMainFm::FaceInstalled installed;
        std::wstring face;
    } cases[] = {
        {"all stand-ins there", [](std::string_view f) { return f != form::kFontFace; }, L"Yu Gothic UI"},
        {"only the second stand-in", [](std::string_view f) { return f == "Meiryo UI"; }, L"Meiryo UI"},
        {"none", [](std::string_view) { return false; }, metrics.lfMessageFont.lfFaceName},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TMainFm form(k.installed);
        form.show();
        for (int dpi : {96, 144}) {
            SCOPED_TRACE(dpi);
            move_to_dpi(form, dpi);
            for (const form::Control& c : form::kControls) {
                const LOGFONTW lf = logfont_of(control(form, c.name));
                EXPECT_EQ(std::wstring(lf.lfFaceName), k.face) << c.name;
                EXPECT_EQ(lf.lfCharSet, form::kFontCharset) << c.name;
            }
            expect_everything_fits(form, dpi);
            RunSink& sink = form;
            const Box client = client_box(form.Handle);
            for (const char* text : runs::kStatusTexts) {
                SCOPED_TRACE(text);
                sink.set_status(text);
                const Box at = place(form.Status);
                EXPECT_EQ(at.width, text_width(form.font(), text));
                EXPECT_GE(at.left, 0);
                EXPECT_LE(at.left + at.width, client.width);
            }
        }
    }
}

// The program's manifest (the test programs carry the same) makes it aware
// of each screen's DPI, with the older setting for systems before Windows 10
// 1607: the system does not stretch the window as a picture.
TEST(Win32Manifest, DeclaresPerMonitorDpiAwareness) {
    wchar_t value[128] = {};
    SIZE_T written = 0;
    ASSERT_TRUE(QueryActCtxSettingsW(0, nullptr, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                     L"dpiAwareness", value, std::size(value), &written));
    EXPECT_EQ(std::wstring(value).substr(0, 12), L"PerMonitorV2");
    ASSERT_TRUE(QueryActCtxSettingsW(0, nullptr, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings",
                                     L"dpiAware", value, std::size(value), &written));
    EXPECT_EQ(std::wstring(value), L"true/pm");
}

TEST_F(Win32Form, FontsAndTheRedNotice) {
    TMainFm form;
    form.show();
    for (const form::Control& c : form::kControls) {
        SCOPED_TRACE(std::string(c.name));
        HWND h = control(form, c.name);
        auto font = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        LOGFONTW lf{};
        ASSERT_NE(GetObjectW(font, sizeof lf, &lf), 0);
        EXPECT_EQ(std::wstring(lf.lfFaceName), widen(form::kFontFace));
        EXPECT_EQ(lf.lfHeight, form::font_height(system_dpi()));
        EXPECT_EQ(lf.lfCharSet, form::kFontCharset);
        EXPECT_EQ(lf.lfWeight, FW_NORMAL);
        EXPECT_FALSE(lf.lfItalic || lf.lfUnderline || lf.lfStrikeOut);
        // The notice has a font of its own.
        EXPECT_EQ(font == form.font(), !c.red);

        // The colour the form gives a label's text when it is drawn.
        if (c.kind == form::Kind::Label) {
            HDC dc = CreateCompatibleDC(nullptr);
            SetTextColor(dc, RGB(1, 2, 3));
            SendMessageW(form.Handle, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h));
            const COLORREF colour = GetTextColor(dc);
            DeleteDC(dc);
            if (c.red) EXPECT_EQ(colour, RGB(255, 0, 0));
            else EXPECT_NE(colour, RGB(255, 0, 0));
        }
    }
}

TEST_F(Win32Form, TabOrderAndEnabledStates) {
    TMainFm form;
    form.show();
    const HWND order[] = {form.Convert, form.From4, form.Fin, form.From5, form.From6};
    for (HWND h : order) EXPECT_TRUE(IsWindowEnabled(h));
    EXPECT_EQ(GetFocus(), form.Convert);
    HWND at = form.Convert;
    for (int i = 1; i <= 5; ++i) {
        at = GetNextDlgTabItem(form.Handle, at, FALSE);
        EXPECT_EQ(at, order[i % 5]) << "stop " << i;
    }
    // The labels are not visited.
    for (HWND label : {form.Status, form.Label1}) EXPECT_FALSE(GetWindowLongW(label, GWL_STYLE) & WS_TABSTOP);
}

TEST_F(Win32Form, StatusLineFitsEveryCaption) {
    TMainFm form;
    form.show();
    RunSink& sink = form;
    const Box client = client_box(form.Handle);
    const form::Control& status = *form::find("Status");
    for (const char* text : runs::kStatusTexts) {
        SCOPED_TRACE(text);
        sink.set_status(text);
        EXPECT_EQ(text_of(form.Status), text);
        EXPECT_EQ(place(form.Status), expected_place(form, status, system_dpi()));
        EXPECT_LT(place(form.Status).left + place(form.Status).width, client.width);
    }
}

TEST_F(Win32Form, FinAndTheCloseBoxEndTheLoop) {
    for (bool through_fin : {true, false}) {
        SCOPED_TRACE(through_fin ? "Fin" : "close box");
        TMainFm form;
        form.show();
        if (through_fin) PostMessageW(form.Fin, BM_CLICK, 0, 0);
        else PostMessageW(form.Handle, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_EQ(form.run_message_loop(), 0);
        EXPECT_EQ(form.Handle, nullptr);   // the window is gone
    }
}

// A press of a conversion button runs the conversion in the program's
// directory; without old data only that button is disabled.
TEST_F(Win32Form, ConversionButtons) {
    TMainFm form;
    form.show();
    SendMessageW(form.From6, BM_CLICK, 0, 0);
    EXPECT_EQ(text_of(form.Status), runs::kNoOldData);
    EXPECT_FALSE(IsWindowEnabled(form.From6));
    for (HWND h : {form.Convert, form.From4, form.From5}) EXPECT_TRUE(IsWindowEnabled(h));
    EXPECT_FALSE(plat::file_exists(dir.file("scribl7.dat")));

    ASSERT_EQ(samples::write_demo(5, dir.path()), 0);
    SendMessageW(form.From5, BM_CLICK, 0, 0);
    EXPECT_EQ(text_of(form.Status), runs::kDone);
    for (HWND h : {form.Convert, form.From4, form.From5, form.From6}) EXPECT_FALSE(IsWindowEnabled(h));
    EXPECT_TRUE(IsWindowEnabled(form.Fin));
    EXPECT_TRUE(plat::file_exists(dir.file("scribl7.dat")));
}

// While a run works a close asked for through the title bar waits for the
// run's end; clicks and keys wait in the queue.
TEST_F(Win32Form, RunKeepsPaintingInputWaitsCloseComesAfter) {
    ASSERT_EQ(samples::write_demo(5, dir.path()), 0);
    TMainFm form;
    form.show();
    pump();
    SetForegroundWindow(form.Handle);
    SetFocus(form.Fin);
    // A space for the focused exit button, waiting in the input queue.
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_SPACE;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    const bool keys_sent = SendInput(2, keys, sizeof(INPUT)) == 2 && GetFocus() == form.Fin;
    PostMessageW(form.Handle, WM_SYSCOMMAND, SC_CLOSE, 0);
    // The window is there at every tick reading of the run.
    const HWND window = form.Handle;
    bool there_throughout = true;
    long readings = 0;
    plat::set_tick_source([&] {
        ++readings;
        there_throughout = there_throughout && IsWindow(window);
        return ++tick;
    });

    form.From5Click();
    // The run went to its end with the window there; the close came after it.
    EXPECT_GT(readings, 10);
    EXPECT_TRUE(there_throughout);
    EXPECT_TRUE(plat::file_exists(dir.file("scribl7.dat")));
    EXPECT_EQ(form.Handle, nullptr);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(take_quit());
    if (keys_sent) {
        // The key was not handled during the run: it is still waiting.
        EXPECT_NE(HIWORD(GetQueueStatus(QS_KEY)), 0);
    }
}

// While a run works the busy cursor stands over the window and its buttons:
// the run's tick readings see it, and see that the window answers the
// system's question for the cursor (WM_SETCURSOR) with it; after the run the
// arrow is back.
TEST_F(Win32Form, RunShowsTheBusyCursor) {
    ASSERT_EQ(samples::write_demo(6, dir.path()), 0);
    TMainFm form;
    form.show();
    pump();
    const HCURSOR hourglass = LoadCursorW(nullptr, MAKEINTRESOURCEW(32514));   // IDC_WAIT
    const HCURSOR arrow = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));       // IDC_ARROW
    int readings = 0, busy = 0, asked = 0;
    uint32_t tick = 0;
    plat::set_tick_source([&] {
        ++readings;
        if (GetCursor() == hourglass) ++busy;
        SetCursor(arrow);
        SendMessageW(form.Handle, WM_SETCURSOR, reinterpret_cast<WPARAM>(form.From6), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        if (GetCursor() == hourglass) ++asked;
        return ++tick;
    });
    form.From6Click();
    plat::set_tick_source(nullptr);
    EXPECT_EQ(text_of(form.Status), runs::kDone);
    EXPECT_GT(readings, 0);
    EXPECT_GT(busy, 0);
    EXPECT_EQ(asked, readings);
    EXPECT_EQ(GetCursor(), arrow);
}

// The window is painted while a run works: the tick readings of the run
// spoil the window once and then look whether it was painted since.
TEST_F(Win32Form, RunRepaintsTheWindow) {
    ASSERT_EQ(samples::write_demo(6, dir.path()), 0);
    TMainFm form;
    form.show();
    pump();
    bool spoilt = false, painted = false;
    plat::set_tick_source([&] {
        if (!spoilt) {
            InvalidateRect(form.Handle, nullptr, TRUE);
            spoilt = GetUpdateRect(form.Handle, nullptr, FALSE) != 0;
        } else if (!GetUpdateRect(form.Handle, nullptr, FALSE)) {
            painted = true;
        }
        return ++tick;
    });
    form.From6Click();
    EXPECT_EQ(text_of(form.Status), runs::kDone);
    EXPECT_TRUE(spoilt);
    EXPECT_TRUE(painted);
    EXPECT_NE(form.Handle, nullptr);
}

// The program's messages: the text, the caption, an OK button, the icon of
// its kind (the system's warning icon for "警告", its information icon else).
struct ShownBox {
    bool seen = false;
    std::string text, caption;
    int buttons = 0;
    HICON icon = nullptr;
};
ShownBox g_box;

BOOL CALLBACK look_at_child(HWND child, LPARAM) {
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    if (std::wstring(cls) == L"Button") ++g_box.buttons;
    if (std::wstring(cls) == L"Static") {
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        if ((style & SS_TYPEMASK) == SS_ICON) {
            // The dialog may keep an icon control that shows nothing.
            if (IsWindowVisible(child)) g_box.icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        }
        else if (!text_of(child).empty()) g_box.text = text_of(child);
    }
    return TRUE;
}

// A dialog of this process (the tests run side by side under one wine) with
// this caption, or any caption when caption is null.
HWND dialog_of_this_process(const wchar_t* caption) {
    struct Search {
        const wchar_t* caption;
        HWND found = nullptr;
    } search{caption};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(param);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            wchar_t cls[32] = {};
            GetClassNameW(window, cls, 32);
            if (process != GetCurrentProcessId() || std::wstring(cls) != L"#32770") return TRUE;
            if (s.caption != nullptr && widen(text_of(window)) != s.caption) return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void CALLBACK find_box(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND box = dialog_of_this_process(nullptr);
    if (box == nullptr) return;
    KillTimer(nullptr, timer);
    g_box.seen = true;
    g_box.caption = text_of(box);
    EnumChildWindows(box, look_at_child, 0);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST_F(Win32Form, MessageBoxHasTextCaptionOkAndTheIconOfItsKind) {
    install_message_box();
    TMainFm form;
    form.show();
    const auto shown = [](const std::string& text, const std::string& caption) {
        g_box = ShownBox{};
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, find_box);
        plat::message_box(text, caption);
        KillTimer(nullptr, timer);
        return g_box;
    };
    const ShownBox warning = shown("新しいデータを作成できませんでした: C:\\", "警告");
    ASSERT_TRUE(warning.seen);
    EXPECT_EQ(warning.caption, "警告");
    EXPECT_EQ(warning.text, "新しいデータを作成できませんでした: C:\\");
    EXPECT_EQ(warning.buttons, 1);
    EXPECT_EQ(warning.icon, LoadIconW(nullptr, MAKEINTRESOURCEW(32515)));   // IDI_WARNING
    const ShownBox news = shown("旧データを移しました", std::string(form::kCaption));
    ASSERT_TRUE(news.seen);
    EXPECT_EQ(news.caption, form::kCaption);
    EXPECT_EQ(news.icon, LoadIconW(nullptr, MAKEINTRESOURCEW(32516)));   // IDI_INFORMATION
}

// After a run that moved an existing new set aside, a message says where.
TEST_F(Win32Form, BackupIsReportedAfterTheRun) {
    ASSERT_EQ(samples::write_demo(6, dir.path()), 0);
    testsupport::write_bytes(dir.file("scribl7.dat"), {1, 2, 3});
    std::vector<std::pair<std::string, std::string>> shown;
    plat::set_message_box_handler([&](const std::string& t, const std::string& c) { shown.emplace_back(t, c); });
    TMainFm form;
    form.show();
    form.From6Click();
    EXPECT_EQ(text_of(form.Status), runs::kDone);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].second, form::kCaption);
    EXPECT_EQ(shown[0].first.rfind(std::string(form::kBackupMessage) + dir.path() + "scribl7-backup-", 0), 0u)
        << shown[0].first;
}

// A run that took notes from damaged parts of the old set (its category
// index is missing) and brought each over whole ends with "変換終了" and one
// message with the window's caption, saying so and naming the report; a run
// whose texts could not be read says that in its one warning.
TEST_F(Win32Form, ARunWithNewsShowsOneMessage) {
    struct Case {
        const char* what;
        const char* removed;
        const char* status;
        std::string caption;
        std::string says;
    };
    const Case cases[] = {
        {"the category index is missing", "scribl5.ix0", runs::kDone, std::string(form::kCaption),
         "旧データの壊れた部分から 4 件のノートを取り出しました（どれも欠けずに変換しました）。"},
        {"the text file is missing", "scribl5.tx", runs::kConvertFailed, "警告",
         "本文を読めなかったノートが 4 件あります（本文は空です）。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir folder;
        plat::set_test_program_dir(folder.path());
        ASSERT_EQ(samples::write_demo(5, folder.path()), 0);
        ASSERT_EQ(plat::file_remove(folder.file(c.removed)), 0);
        std::vector<std::pair<std::string, std::string>> shown;
        plat::set_message_box_handler([&](const std::string& t, const std::string& cap) { shown.emplace_back(t, cap); });
        TMainFm form;
        form.show();
        form.From5Click();
        plat::set_message_box_handler(nullptr);
        EXPECT_EQ(text_of(form.Status), c.status);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].second, c.caption);
        EXPECT_NE(shown[0].first.find(c.says), std::string::npos) << shown[0].first;
        const size_t at = shown[0].first.find(folder.path() + "scribl7-report-");
        ASSERT_NE(at, std::string::npos) << shown[0].first;
        EXPECT_TRUE(plat::file_exists(shown[0].first.substr(at)));
    }
}

// The question before a run into a new set that holds notes, as the test
// found it and answered it.
struct ShownQuestion {
    bool seen = false;
    std::string caption, text, default_button;
    std::vector<std::string> buttons;
    bool icon = false;
};
ShownQuestion g_question;
std::string g_answer;        // the caption of the button the test presses
std::string g_question_bmp;  // where the question's picture goes, or ""

BOOL CALLBACK look_at_question_child(HWND child, LPARAM) {
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    const std::string text = text_of(child);
    if (std::wstring(cls) == L"Button" && IsWindowVisible(child)) {
        g_question.buttons.push_back(text);
        if ((GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) g_question.default_button = text;
    } else if (std::wstring(cls) == L"Static") {
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            if (IsWindowVisible(child) && SendMessageW(child, STM_GETICON, 0, 0) != 0) g_question.icon = true;
        } else if (text.size() > g_question.text.size()) {
            g_question.text = text;
        }
    }
    return TRUE;
}

// The dialog's pixels from the screen, as a 24-bit BMP file.
void save_picture(HWND window, const std::string& path) {
    RECT r{};
    GetWindowRect(window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const DWORD row = static_cast<DWORD>((width * 3 + 3) & ~3), size = row * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)) + size, 0, 0,
                          static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER))};
    if (FILE* out = _wfopen(widen(path).c_str(), L"wb")) {
        fwrite(&file, sizeof file, 1, out);
        fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out);
        fwrite(bits, 1, size, out);
        fclose(out);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

void CALLBACK answer_question(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND box = dialog_of_this_process(widen(form::kCaption).c_str());
    if (box == nullptr || !IsWindowVisible(box)) return;
    KillTimer(nullptr, timer);
    g_question.seen = true;
    g_question.caption = text_of(box);
    EnumChildWindows(box, look_at_question_child, 0);
    if (!g_question_bmp.empty()) {
        RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Sleep(300);
        save_picture(box, g_question_bmp);
    }
    HWND pressed = nullptr;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM found) -> BOOL {
            if (text_of(child) != g_answer) return TRUE;
            *reinterpret_cast<HWND*>(found) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&pressed));
    if (pressed != nullptr) PostMessageW(pressed, BM_CLICK, 0, 0);
    else PostMessageW(box, WM_CLOSE, 0, 0);
}

runs::RunFolders g_given;
int g_runs_made = 0;
RunOutcome recording_run(RunSink&, const runs::RunFolders& folders) {
    ++g_runs_made;
    g_given = folders;
    return {};
}

// Before a run into a new set that holds notes, the window asks in a task
// dialog with its caption, no icon, the count of notes and the buttons 追加,
// 置き換え (the default) and キャンセル; each answer is what the run is
// given, and キャンセル runs nothing: the status line, the buttons and the
// folder stay as they were. SCRAP_MERGE_SCREENSHOT names a BMP file for a
// picture of the question.
TEST_F(Win32Form, MergeQuestionAnsweredEachWay) {
    ASSERT_EQ(samples::write_demo(5, dir.path()), 0);
    plat::set_message_box_handler([](const std::string&, const std::string&) {});
    {
        TMainFm first;
        first.From5Click();
        ASSERT_EQ(text_of(first.Status), runs::kDone);
    }
    const int32_t notes = runs::notes_in_new_set(dir.path());
    ASSERT_GT(notes, 0);
    const char* picture = std::getenv("SCRAP_MERGE_SCREENSHOT");
    g_question_bmp = picture != nullptr ? picture : "";

    struct Case {
        const char* button;
        bool runs, merge;
    };
    for (const Case& c : {Case{form::kMergeAdd, true, true}, Case{form::kMergeReplace, true, false},
                          Case{form::kMergeCancel, false, false}}) {
        SCOPED_TRACE(c.button);
        TMainFm form;
        form.show();
        pump();
        g_question = ShownQuestion{};
        g_answer = c.button;
        g_runs_made = 0;
        g_given = {};
        g_given.merge = !c.merge;
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, answer_question);
        form.run(recording_run);
        KillTimer(nullptr, timer);
        ASSERT_TRUE(g_question.seen);
        EXPECT_EQ(g_question.caption, form::kCaption);
        EXPECT_NE(g_question.text.find("すでに " + std::to_string(notes) + " 件のノートがあります"), std::string::npos)
            << g_question.text;
        std::vector<std::string> buttons = g_question.buttons;
        std::sort(buttons.begin(), buttons.end());
        std::vector<std::string> expected{form::kMergeAdd, form::kMergeReplace, form::kMergeCancel};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(buttons, expected);
        EXPECT_EQ(g_question.default_button, form::kMergeReplace);
        EXPECT_FALSE(g_question.icon);
        EXPECT_EQ(g_runs_made, c.runs ? 1 : 0);
        if (c.runs) {
            EXPECT_EQ(g_given.merge, c.merge);
            EXPECT_EQ(g_given.data, dir.path());
        }
    }
    g_question_bmp.clear();

    // キャンセル through the window's own button: the status line, the
    // buttons and the folder stay as they were.
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(dir.path())))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    const std::vector<uint8_t> table = testsupport::read_bytes(dir.file("scribl7.dat"));
    TMainFm form;
    form.show();
    pump();
    const std::string status = text_of(form.Status);
    g_question = ShownQuestion{};
    g_answer = form::kMergeCancel;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, answer_question);
    SendMessageW(form.From5, BM_CLICK, 0, 0);
    KillTimer(nullptr, timer);
    plat::set_message_box_handler(nullptr);
    EXPECT_TRUE(g_question.seen);
    EXPECT_EQ(text_of(form.Status), status);
    for (HWND h : {form.Convert, form.From4, form.From5, form.From6, form.Fin}) EXPECT_TRUE(IsWindowEnabled(h));
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(testsupport::read_bytes(dir.file("scribl7.dat")), table);
}

}  // namespace
