// The main window on Windows: a native Win32 window built from the form's
// table (form_layout.h), the same form as the Qt window of the Linux build:
// four conversion buttons, the exit button, a status line and a notice. The
// window is aware of each screen's DPI: the form is scaled by DPI / 96 and
// fitted to its captions (form_fit.h), and laid out again when the window
// moves to a screen of another DPI.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/form_fit.h"
#include "app/form_runs.h"

class TMainFm : public FormRuns {
public:
    // The answers' control identifiers in the question before a run into a
    // new set with notes (キャンセル is IDCANCEL).
    static constexpr int kMergeAddId = 1001;
    static constexpr int kMergeReplaceId = 1002;

    // Whether a font face (UTF-8) is installed.
    using FaceInstalled = std::function<bool(std::string_view face)>;
    // Whether the system's font list has the face.
    static bool face_installed(std::string_view face);

    // Creates the window and its controls, not yet shown, in the face that
    // form::choose_face takes given installed.
    explicit TMainFm(const FaceInstalled& installed = face_installed);
    ~TMainFm() override;
    TMainFm(const TMainFm&) = delete;
    TMainFm& operator=(const TMainFm&) = delete;

    HWND Handle = nullptr;
    // The controls, as the form names them.
    HWND Status = nullptr;
    HWND Label1 = nullptr;
    HWND Convert = nullptr;
    HWND Fin = nullptr;
    HWND From4 = nullptr;
    HWND From5 = nullptr;
    HWND From6 = nullptr;

    void ConvertClick();
    void FinClick();
    void From4Click();
    void From5Click();
    void From6Click();

    // Shows the window with the focus on the first control of the tab order.
    void show();
    // Runs the message loop until the window has closed; returns its exit code.
    int run_message_loop();
    // The form's font (the notice has its own of the same face and height).
    HFONT font() const { return font_; }
    // The form as it is laid out now: the DPI, the client area and the controls' places.
    const form::Arrangement& arrangement() const { return layout_; }

    // RunSink: what a run reports.
    void set_status(const std::string& text) override;
    void set_enabled(RunButton button, bool enabled) override;
    void progress(long done, long total) override;

    // The class name of the form's window.
    static const wchar_t* window_class();

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void close_window() override;
    // The question in the system's task dialog: its text, the window's
    // caption, the buttons "追加", "置き換え" (the default) and "キャンセル"
    // (also the answer of the close box and Esc), no icon.
    MergeAnswer ask_merge(int32_t notes) override;
    void show_busy(bool busy) override;
    void fit_status();
    // Makes the fonts for dpi and arranges the form with them; the controls
    // are not touched.
    void arrange_for(int dpi);
    // Puts the controls at their arranged places, in the current fonts.
    void place_controls();
    // Answers WM_GETDPISCALEDSIZE: the outer size at dpi.
    SIZE outer_size(int dpi) const;

    std::wstring face_;    // the face of the form's fonts
    form::Arrangement layout_;
    HFONT font_ = nullptr;
    HFONT notice_font_ = nullptr;
    bool busy_ = false;    // a run works: the busy cursor over the window
};

extern TMainFm* MainFm;

// Shows the program's messages (plat::message_box) in the system's message
// box: the text, the caption, an OK button, the icon of its kind.
void install_message_box();
