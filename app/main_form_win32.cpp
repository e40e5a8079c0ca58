#include "app/main_form_win32.h"

#include <iterator>
#include <string_view>
#include <utility>

#include "app/form_layout.h"
#include "platform/platform.h"

TMainFm* MainFm = nullptr;

namespace {

constexpr int kFirstControlId = 100;

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

HFONT make_font() {
    return CreateFontW(form::kFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, form::kFontCharset,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       widen(form::kFontFace).c_str());
}

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

}  // namespace

const wchar_t* TMainFm::window_class() { return L"TMainFm"; }

TMainFm::TMainFm() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &TMainFm::window_proc;
        wc.hInstance = instance();
        wc.hIcon = LoadIconW(instance(), MAKEINTRESOURCEW(1));
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));   // the arrow
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = window_class();
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;

    font_ = make_font();
    notice_font_ = make_font();
    // The layout gives the outer size, frame included, as CreateWindow takes it.
    Handle = CreateWindowExW(0, window_class(), widen(form::kCaption).c_str(), WS_OVERLAPPEDWINDOW, form::kLeft,
                             form::kTop, form::kWidth, form::kHeight, nullptr, nullptr, instance(), this);
    if (Handle == nullptr) return;
    SendMessageW(Handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);

    // The controls, in the order of the table.
    const std::pair<std::string_view, HWND*> members[] = {{"Status", &Status}, {"Label1", &Label1},
                                                          {"Convert", &Convert}, {"Fin", &Fin},
                                                          {"From4", &From4},     {"From5", &From5},
                                                          {"From6", &From6}};
    int id = kFirstControlId;
    for (const form::Control& c : form::kControls) {
        const bool button = c.kind == form::Kind::Button;
        const DWORD style = WS_CHILD | WS_VISIBLE | (button ? (BS_PUSHBUTTON | WS_TABSTOP) : (SS_LEFTNOWORDWRAP | SS_NOPREFIX));
        HWND h = CreateWindowExW(0, button ? L"BUTTON" : L"STATIC", widen(c.caption).c_str(), style, c.left, c.top,
                                 c.width, c.height, Handle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)),
                                 instance(), nullptr);
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(c.red ? notice_font_ : font_), FALSE);
        for (auto [name, member] : members)
            if (name == c.name) *member = h;
    }

    // The tab key follows the order of the window's child list: put the
    // buttons there in their tab order.
    HWND after = HWND_TOP;
    for (int order = 0; order < static_cast<int>(std::size(form::kControls)); ++order) {
        int index = 0;
        for (const form::Control& c : form::kControls) {
            if (c.tab_order == order) {
                HWND h = GetDlgItem(Handle, kFirstControlId + index);
                SetWindowPos(h, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
                after = h;
            }
            ++index;
        }
    }
    fit_status();
}

TMainFm::~TMainFm() {
    if (Handle != nullptr) DestroyWindow(Handle);
    if (font_ != nullptr) DeleteObject(font_);
    if (notice_font_ != nullptr) DeleteObject(notice_font_);
}

void TMainFm::show() {
    ShowWindow(Handle, SW_SHOW);
    UpdateWindow(Handle);
    SetFocus(Convert);
}

int TMainFm::run_message_loop() {
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The tab key and the arrow keys move between the buttons.
        if (Handle != nullptr && IsDialogMessageW(Handle, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

void TMainFm::ConvertClick() { run(run_from3); }
void TMainFm::From4Click() { run(run_from4); }
void TMainFm::From5Click() { run(run_from5); }
void TMainFm::From6Click() { run(run_from6); }
void TMainFm::FinClick() { SendMessageW(Handle, WM_CLOSE, 0, 0); }

void TMainFm::run(void (*conversion)(RunSink&)) {
    if (running_) return;
    running_ = true;
    backup_.clear();
    elsewhere_.clear();
    conversion(*this);
    running_ = false;
    // After the run, the person learns where the new set that was here went.
    if (!backup_.empty()) plat::message_box(std::string(form::kBackupMessage) + backup_, std::string(form::kCaption));
    // And where the new set is, when it is not beside the program.
    if (!elsewhere_.empty()) plat::message_box(runs::kWrittenTo + elsewhere_, std::string(form::kCaption));
    // A close asked for while the run worked is carried out now.
    if (close_requested_ && Handle != nullptr) SendMessageW(Handle, WM_CLOSE, 0, 0);
}

// The status line is as wide as its caption at its font, keeping its left,
// top and height, so that no status text is cut off.
void TMainFm::fit_status() {
    const int len = GetWindowTextLengthW(Status);
    std::wstring text(static_cast<size_t>(len) + 1, L'\0');
    GetWindowTextW(Status, text.data(), len + 1);
    SIZE extent{};
    HDC dc = GetDC(Status);
    HGDIOBJ old = SelectObject(dc, font_);
    GetTextExtentPoint32W(dc, text.c_str(), len, &extent);
    SelectObject(dc, old);
    ReleaseDC(Status, dc);
    RECT r{};
    GetWindowRect(Status, &r);
    SetWindowPos(Status, nullptr, 0, 0, extent.cx, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainFm::backed_up(const std::string& folder) { backup_ = folder; }

void TMainFm::written_elsewhere(const std::string& folder) { elsewhere_ = folder; }

void TMainFm::set_status(const std::string& text) {
    SetWindowTextW(Status, widen(text).c_str());
    fit_status();
}

void TMainFm::set_enabled(RunButton button, bool enabled) {
    HWND buttons[] = {Convert, From4, From5, From6};
    EnableWindow(buttons[static_cast<int>(button)], enabled ? TRUE : FALSE);
}

void TMainFm::progress(long, long) {
    // Keep the window painted: paint and the system's own messages (a close
    // asked for through the title bar, for one) are handled; clicks and keys
    // wait in the queue until the run ends.
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        DispatchMessageW(&msg);
    }
}

LRESULT CALLBACK TMainFm::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<TMainFm*>(create->lpCreateParams)->Handle = hwnd;
    }
    auto* self = reinterpret_cast<TMainFm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(msg, wp, lp);
}

LRESULT TMainFm::handle(UINT msg, WPARAM wp, LPARAM lp) {
    HWND hwnd = Handle;
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wp) == BN_CLICKED) {
            HWND from = reinterpret_cast<HWND>(lp);
            if (from == Convert) ConvertClick();
            else if (from == From4) From4Click();
            else if (from == From5) From5Click();
            else if (from == From6) From6Click();
            else if (from == Fin) FinClick();
            return 0;
        }
        break;
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lp) == Label1) {
            HDC dc = reinterpret_cast<HDC>(wp);
            const uint32_t rgb = form::kNoticeColour;
            SetTextColor(dc, RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    case WM_CLOSE:
        // A close asked for while a run works is carried out when it ends.
        if (running_) {
            close_requested_ = true;
            return 0;
        }
        DestroyWindow(hwnd);
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        Handle = nullptr;
        Status = Label1 = Convert = Fin = From4 = From5 = From6 = nullptr;
        return DefWindowProcW(hwnd, msg, wp, lp);
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void install_message_box() { plat::set_message_box_handler(plat::system_message_box); }
