#include "app/main_form_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "app/form_layout.h"
#include "platform/platform.h"

TMainFm* MainFm = nullptr;

namespace {

constexpr int kFirstControlId = 100;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

HFONT make_font(const std::wstring& face, int dpi) {
    return CreateFontW(form::font_height(dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, form::kFontCharset,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       face.c_str());
}

// The extent of a text in a font: its advance and the height of the font's cell.
form::Extent extent_of(HFONT font, std::wstring_view text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return {size.cx, std::max<int>(size.cy, metrics.tmHeight)};
}

form::Arrangement arrangement_in(HFONT font, int dpi) {
    return form::arrange(
        dpi, [font](std::string_view text) { return extent_of(font, widen(text)); }, runs::kStatusTexts);
}

// The system's calls for DPI, where it has them (Windows 10 1607 and later):
// loaded at run time, so that the program still starts where they are missing.
struct DpiCalls {
    UINT(WINAPI* for_window)(HWND) = nullptr;
    UINT(WINAPI* for_system)() = nullptr;
    BOOL(WINAPI* adjust_for_dpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
};

template <typename F>
void load(HMODULE module, const char* name, F& f) {
    // Through the generic function type: a cast between unrelated function types is not portable.
    f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const DpiCalls& dpi_calls() {
    static const DpiCalls calls = [] {
        DpiCalls c;
        if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
            load(user, "GetDpiForWindow", c.for_window);
            load(user, "GetDpiForSystem", c.for_system);
            load(user, "AdjustWindowRectExForDpi", c.adjust_for_dpi);
        }
        return c;
    }();
    return calls;
}

// The DPI of the window's screen; without a window, the system's.
int dpi_of(HWND window) {
    const DpiCalls& calls = dpi_calls();
    UINT dpi = 0;
    if (window != nullptr && calls.for_window != nullptr) dpi = calls.for_window(window);
    if (dpi == 0 && calls.for_system != nullptr) dpi = calls.for_system();
    if (dpi == 0) {
        HDC dc = GetDC(nullptr);
        dpi = static_cast<UINT>(std::max(0, GetDeviceCaps(dc, LOGPIXELSY)));
        ReleaseDC(nullptr, dc);
    }
    return dpi > 0 ? static_cast<int>(dpi) : form::kLayoutDpi;
}

// The outer size of a window of the form's style around a client area, with
// the frame of this system at dpi.
SIZE outer_for(int client_width, int client_height, int dpi) {
    RECT r{0, 0, client_width, client_height};
    if (dpi_calls().adjust_for_dpi != nullptr) dpi_calls().adjust_for_dpi(&r, kStyle, FALSE, 0, static_cast<UINT>(dpi));
    else AdjustWindowRectEx(&r, kStyle, FALSE, 0);
    return {r.right - r.left, r.bottom - r.top};
}

// Where a window of this outer size goes: at the layout's place, scaled, or
// moved up and left as far as it takes to be whole on the work area of the
// screen there.
POINT place_on_screen(SIZE outer, int dpi) {
    POINT at{form::scale(form::kLeft, dpi), form::scale(form::kTop, dpi)};
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    if (GetMonitorInfoW(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &screen)) {
        const RECT& work = screen.rcWork;
        at.x = std::max(work.left, std::min(at.x, work.right - outer.cx));
        at.y = std::max(work.top, std::min(at.y, work.bottom - outer.cy));
    }
    return at;
}

int CALLBACK face_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// The face of the system's message font, where the system says.
std::wstring message_font_face() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return {};
    return metrics.lfMessageFont.lfFaceName;
}

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

}  // namespace

bool TMainFm::face_installed(std::string_view face) {
    const std::wstring name = widen(face);
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    if (name.empty() || name.size() >= LF_FACESIZE) return false;
    name.copy(wanted.lfFaceName, name.size());
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExW(dc, &wanted, face_found, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

const wchar_t* TMainFm::window_class() { return L"TMainFm"; }

TMainFm::TMainFm(const FaceInstalled& installed) {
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

    face_ = widen(form::choose_face(installed, narrow(message_font_face())));
    // The client area is what the layout gives: the window's frame, as thick
    // as this system draws it, goes around it, and the whole window is on the
    // screen. The screen's DPI is known for sure once the window is there;
    // where it differs, the form is arranged again.
    int dpi = dpi_of(nullptr);
    arrange_for(dpi);
    SIZE outer = outer_for(layout_.client_width, layout_.client_height, dpi);
    POINT at = place_on_screen(outer, dpi);
    Handle = CreateWindowExW(0, window_class(), widen(form::kCaption).c_str(), kStyle, at.x, at.y, outer.cx, outer.cy,
                             nullptr, nullptr, instance(), this);
    if (Handle == nullptr) return;
    if (const int window_dpi = dpi_of(Handle); window_dpi != dpi) {
        dpi = window_dpi;
        arrange_for(dpi);
        outer = outer_for(layout_.client_width, layout_.client_height, dpi);
        at = place_on_screen(outer, dpi);
        SetWindowPos(Handle, nullptr, at.x, at.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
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
        const form::Rect& r = layout_.at(c.name);
        HWND h = CreateWindowExW(0, button ? L"BUTTON" : L"STATIC", widen(c.caption).c_str(), style, r.left, r.top,
                                 r.width, r.height, Handle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)),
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

void TMainFm::arrange_for(int dpi) {
    // The fonts in use go once the controls have the new ones.
    HFONT old_font = std::exchange(font_, make_font(face_, dpi));
    HFONT old_notice_font = std::exchange(notice_font_, make_font(face_, dpi));
    layout_ = arrangement_in(font_, dpi);
    place_controls();
    if (old_font != nullptr) DeleteObject(old_font);
    if (old_notice_font != nullptr) DeleteObject(old_notice_font);
}

void TMainFm::place_controls() {
    if (Handle == nullptr) return;
    SendMessageW(Handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    int id = kFirstControlId;
    for (const form::Control& c : form::kControls) {
        HWND h = GetDlgItem(Handle, id++);
        if (h == nullptr) continue;
        const form::Rect& r = layout_.at(c.name);
        SetWindowPos(h, nullptr, r.left, r.top, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(c.red ? notice_font_ : font_), TRUE);
    }
    fit_status();
}

SIZE TMainFm::outer_size(int dpi) const {
    HFONT font = make_font(face_, dpi);
    const form::Arrangement at = arrangement_in(font, dpi);
    DeleteObject(font);
    return outer_for(at.client_width, at.client_height, dpi);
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

MergeAnswer TMainFm::ask_merge(int32_t notes) {
    const std::wstring caption = widen(form::kCaption), text = widen(form::merge_question(notes));
    const std::wstring add = widen(form::kMergeAdd), replace = widen(form::kMergeReplace),
                       cancel = widen(form::kMergeCancel);
    const TASKDIALOG_BUTTON buttons[] = {
        {kMergeAddId, add.c_str()}, {kMergeReplaceId, replace.c_str()}, {IDCANCEL, cancel.c_str()}};
    // The task dialog is in version 6 of the common controls, which the
    // program's manifest asks for; looked up at run time all the same.
    using TaskDialogCall = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    TaskDialogCall task_dialog = nullptr;
    if (HMODULE controls = LoadLibraryW(L"comctl32.dll")) load(controls, "TaskDialogIndirect", task_dialog);
    int pressed = IDCANCEL;
    if (task_dialog != nullptr) {
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hwndParent = Handle;
        config.hInstance = instance();
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
        config.pszWindowTitle = caption.c_str();
        config.pszContent = text.c_str();
        config.cButtons = static_cast<UINT>(std::size(buttons));
        config.pButtons = buttons;
        config.nDefaultButton = kMergeReplaceId;
        if (FAILED(task_dialog(&config, &pressed, nullptr, nullptr))) pressed = IDCANCEL;
    } else {
        // Without it, the message box's own captions, each answer named.
        const std::wstring asked = text + L"\n\n" + widen("（はい: 追加　いいえ: 置き換え）");
        const int answer = MessageBoxW(Handle, asked.c_str(), caption.c_str(), MB_YESNOCANCEL | MB_DEFBUTTON2);
        pressed = answer == IDYES ? kMergeAddId : answer == IDNO ? kMergeReplaceId : IDCANCEL;
    }
    if (pressed == kMergeAddId) return MergeAnswer::Merge;
    if (pressed == kMergeReplaceId) return MergeAnswer::Replace;
    return MergeAnswer::Cancel;
}

void TMainFm::close_window() {
    if (Handle != nullptr) SendMessageW(Handle, WM_CLOSE, 0, 0);
}

void TMainFm::show_busy(bool busy) {
    busy_ = busy;
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(busy ? 32514 : 32512)));   // the hourglass, the arrow
}

// The status line is as wide as its caption at its font, keeping its top and
// height and, where it fits, its left, so that no status text is cut off.
void TMainFm::fit_status() {
    if (Status == nullptr) return;
    const int len = GetWindowTextLengthW(Status);
    std::wstring text(static_cast<size_t>(len) + 1, L'\0');
    GetWindowTextW(Status, text.data(), len + 1);
    text.resize(static_cast<size_t>(len));
    RECT client{};
    GetClientRect(Handle, &client);
    const form::Rect r = form::status_place(layout_, extent_of(font_, text), client.right - client.left);
    SetWindowPos(Status, nullptr, r.left, r.top, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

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
    case WM_SETCURSOR:
        // While a run works the busy cursor stands over the window and its controls.
        if (busy_ && LOWORD(lp) == HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));   // the hourglass
            return TRUE;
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
    case WM_GETDPISCALEDSIZE: {
        // The size the window takes on a screen of another DPI: the client
        // area arranged for it, with the frame there.
        *reinterpret_cast<SIZE*>(lp) = outer_size(LOWORD(wp));
        return TRUE;
    }
    case WM_DPICHANGED: {
        // On a screen of another DPI: the window where the system suggests,
        // the fonts and the controls arranged for it.
        const RECT& suggested = *reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
        arrange_for(LOWORD(wp));
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case WM_CLOSE:
        // A close asked for while a run works is carried out when it ends.
        if (close_waits_for_run()) return 0;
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
