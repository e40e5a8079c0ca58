// Looks at the window of a running scrapconv.exe from outside, as the window
// test under wine needs it: the screen's DPI, the window's client area, its
// frame, its place on the screen and every control, each held against the
// form's layout scaled by the DPI.
//
// usage: window_probe DPI [OUTER_WIDTH OUTER_HEIGHT]
// Waits up to 30 s for the window. Prints what it finds, and the client
// area's top left corner on the screen on a line "client-origin X Y"; exit
// status 0 when
// the window is as the layout says at DPI (and has the outer size given),
// 1 when not, 2 when there is no window.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "app/form_fit.h"
#include "app/form_layout.h"

namespace {

int failures = 0;

void check(bool ok, const char* what, long got, long wanted) {
    std::printf("  %-36s %6ld %s %ld\n", what, got, ok ? "ok, wanted" : "WRONG, wanted", wanted);
    if (!ok) ++failures;
}

template <typename F>
F load(const char* name) {
    return reinterpret_cast<F>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: window_probe DPI [OUTER_WIDTH OUTER_HEIGHT]\n");
        return 2;
    }
    const int dpi = std::atoi(argv[1]);
    HWND window = nullptr;
    for (int i = 0; i < 300 && window == nullptr; ++i) {
        window = FindWindowW(L"TMainFm", nullptr);
        if (window == nullptr || !IsWindowVisible(window)) {
            window = nullptr;
            Sleep(100);
        }
    }
    if (window == nullptr) {
        std::fprintf(stderr, "window_probe: no window of scrapconv\n");
        return 2;
    }

    std::printf("window at %d dpi:\n", dpi);
    // The screen's DPI as the system gives it to this program. (Wine 8 does
    // not say another program's window's own DPI: GetDpiForWindow gives 96.)
    HDC screen_dc = GetDC(nullptr);
    const int system_dpi = GetDeviceCaps(screen_dc, LOGPIXELSY);
    ReleaseDC(nullptr, screen_dc);
    check(system_dpi == dpi, "DPI of the screen", system_dpi, dpi);

    RECT client{};
    GetClientRect(window, &client);
    // Where the client area lies on the screen, for clicks at layout places.
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    std::printf("client-origin %ld %ld\n", origin.x, origin.y);
    const int width = form::scale(form::kClientWidth, dpi), height = form::scale(form::kClientHeight, dpi);
    check(client.right == width, "client width", client.right, width);
    check(client.bottom == height, "client height", client.bottom, height);

    RECT frame{0, 0, client.right, client.bottom};
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    const DWORD ex_style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
    if (auto adjust = load<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi"))
        adjust(&frame, style, FALSE, ex_style, static_cast<UINT>(dpi));
    else
        AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    RECT outer{};
    GetWindowRect(window, &outer);
    // At the layout's place, scaled, unless the window would then pass the
    // right or bottom edge of the screen's work area: then at that edge.
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &screen);
    const RECT& work = screen.rcWork;
    const long left = std::max(work.left, std::min<long>(form::scale(form::kLeft, dpi), work.right - (frame.right - frame.left)));
    const long top = std::max(work.top, std::min<long>(form::scale(form::kTop, dpi), work.bottom - (frame.bottom - frame.top)));
    std::printf("  work area %ld,%ld-%ld,%ld\n", work.left, work.top, work.right, work.bottom);
    check(outer.left == left, "left", outer.left, left);
    check(outer.top == top, "top", outer.top, top);
    check(outer.right <= work.right, "right edge on the screen", outer.right, work.right);
    check(outer.bottom <= work.bottom, "bottom edge on the screen", outer.bottom, work.bottom);
    check(outer.right - outer.left == frame.right - frame.left, "outer width (frame of this system)",
          outer.right - outer.left, frame.right - frame.left);
    check(outer.bottom - outer.top == frame.bottom - frame.top, "outer height (frame of this system)",
          outer.bottom - outer.top, frame.bottom - frame.top);
    if (argc == 4) {
        check(outer.right - outer.left == std::atoi(argv[2]), "outer width", outer.right - outer.left,
              std::atoi(argv[2]));
        check(outer.bottom - outer.top == std::atoi(argv[3]), "outer height", outer.bottom - outer.top,
              std::atoi(argv[3]));
    }

    // The controls, in the order they were made: their places in the client
    // area, scaled; the status line no wider than the client area, a label
    // no lower than laid out (it is as high as its font's line).
    HWND child = GetWindow(window, GW_CHILD);
    int found = 0;
    for (; child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(child) - 100;
        if (id < 0 || id >= static_cast<int>(std::size(form::kControls))) continue;
        ++found;
        const form::Control& c = form::kControls[id];
        const form::Rect want = form::scale(form::rect_of(c), dpi);
        RECT r{};
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        std::printf("%s: %ld,%ld %ldx%ld\n", std::string(c.name).c_str(), r.left, r.top, r.right - r.left,
                    r.bottom - r.top);
        const bool status = c.name == "Status";
        check(status || r.left == want.left, "left", r.left, want.left);
        check(r.top == want.top, "top", r.top, want.top);
        check(status ? r.right - r.left > 0 : r.right - r.left == want.width, "width", r.right - r.left, want.width);
        const bool label = c.kind == form::Kind::Label;
        check(label ? r.bottom - r.top >= want.height : r.bottom - r.top == want.height, "height", r.bottom - r.top,
              want.height);
        check(r.left >= 0 && r.right <= client.right, "right edge inside", r.right, client.right);
        check(r.top >= 0 && r.bottom <= client.bottom, "bottom edge inside", r.bottom, client.bottom);
    }
    check(found == static_cast<int>(std::size(form::kControls)), "controls", found,
          static_cast<long>(std::size(form::kControls)));
    std::printf("%s\n", failures == 0 ? "window as laid out" : "window NOT as laid out");
    return failures == 0 ? 0 : 1;
}
