// The Win32 window: built from the form's table (geometry, captions, fonts,
// the notice's colour, tab order, enabled states), the status line that fits
// its caption, the ways it closes, the conversion buttons, a run that keeps
// the window painted while input waits, and the message box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

int text_width(HFONT font, const std::string& text) {
    const std::wstring w = widen(text);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return extent.cx;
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
        plat::set_program_dir(dir.path());
        plat::set_tick_source([this] { return ++tick; });
    }
    void TearDown() override {
        plat::set_program_dir("");
        plat::set_tick_source(nullptr);
        plat::set_message_box_handler(nullptr);
        pump();
        take_quit();
    }
    testsupport::TempDir dir;
    uint32_t tick = 1000;
};

TEST_F(Win32Form, GeometryAndCaptionsFollowTheTable) {
    TMainFm form;
    ASSERT_NE(form.Handle, nullptr);
    form.show();
    RECT outer{};
    GetWindowRect(form.Handle, &outer);
    EXPECT_EQ((Box{outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top}),
              (Box{form::kLeft, form::kTop, form::kWidth, form::kHeight}));
    EXPECT_EQ(text_of(form.Handle), form::kCaption);
    for (const form::Control& c : form::kControls) {
        SCOPED_TRACE(std::string(c.name));
        HWND h = control(form, c.name);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetParent(h), form.Handle);
        EXPECT_EQ(text_of(h), c.caption);
        const Box at = place(h);
        // The status line is as wide as its caption; everything else is as laid out.
        const int width = c.name == "Status" ? text_width(form.font(), std::string(c.caption)) : c.width;
        EXPECT_EQ(at, (Box{c.left, c.top, width, c.height}));
        wchar_t cls[32] = {};
        GetClassNameW(h, cls, 32);
        EXPECT_EQ(std::wstring(cls), c.kind == form::Kind::Button ? L"Button" : L"Static");
    }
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
        EXPECT_EQ(lf.lfHeight, form::kFontHeight);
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
    RECT client{};
    GetClientRect(form.Handle, &client);
    const form::Control& status = *form::find("Status");
    for (const char* text : runs::kStatusTexts) {
        SCOPED_TRACE(text);
        sink.set_status(text);
        EXPECT_EQ(text_of(form.Status), text);
        EXPECT_EQ(place(form.Status), (Box{status.left, status.top, text_width(form.font(), text), status.height}));
        EXPECT_LT(place(form.Status).left + place(form.Status).width, client.right);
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

// The program's messages: the text, the caption, an OK button, no icon.
struct ShownBox {
    bool seen = false;
    std::string text, caption;
    int buttons = 0;
    bool icon = false;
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
            if (IsWindowVisible(child) && SendMessageW(child, STM_GETICON, 0, 0) != 0) g_box.icon = true;
        }
        else if (!text_of(child).empty()) g_box.text = text_of(child);
    }
    return TRUE;
}

void CALLBACK find_box(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND box = FindWindowW(L"#32770", nullptr);
    if (box == nullptr) return;
    KillTimer(nullptr, timer);
    g_box.seen = true;
    g_box.caption = text_of(box);
    EnumChildWindows(box, look_at_child, 0);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST_F(Win32Form, MessageBoxHasTextCaptionOkAndNoIcon) {
    install_message_box();
    TMainFm form;
    form.show();
    g_box = ShownBox{};
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, find_box);
    plat::message_box("新しいデータを作成できませんでした: C:\\", "警告");
    KillTimer(nullptr, timer);
    ASSERT_TRUE(g_box.seen);
    EXPECT_EQ(g_box.caption, "警告");
    EXPECT_EQ(g_box.text, "新しいデータを作成できませんでした: C:\\");
    EXPECT_EQ(g_box.buttons, 1);
    EXPECT_FALSE(g_box.icon);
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

}  // namespace
