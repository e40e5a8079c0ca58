// The main window: four conversion buttons, the exit button, a status line and
// a notice, built from main_form.ui.
#pragma once

#include <QApplication>
#include <QWidget>
#include <memory>

#include "app/form_fit.h"
#include "app/form_runs.h"
#include "ui_main_form.h"

// The window is the sink of the runs its buttons start.
class TMainFm : public QWidget, public Ui::TMainFm, public FormRuns {
    Q_OBJECT

public:
    explicit TMainFm(QWidget* parent = nullptr);

    // Face name of the form's font and the installed face that stands in for it.
    static void install_font_substitution();

public slots:
    void ConvertClick();
    void FinClick();
    void From4Click();
    void From5Click();
    void From6Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void close_window() override;
    // The question in a message box: its text, the window's caption, the
    // buttons "追加", "置き換え" (the default) and "キャンセル" (also the
    // answer of the close box and Esc), no icon.
    MergeAnswer ask_merge(int32_t notes) override;
    void show_busy(bool busy) override;
    void arrange();
    void fit_status();
    void set_status(const std::string& text) override;
    void set_enabled(RunButton button, bool enabled) override;
    void progress(long done, long total) override;

    form::Arrangement layout_;   // the client area and the controls' places
};

extern TMainFm* MainFm;

// The application object of the window program. The program takes no notice
// of its command line: the application object sees the program name alone, so
// options such as -qwindowtitle or -reverse change nothing.
std::unique_ptr<QApplication> make_application(int argc, char* argv[]);

// Shows the program's messages (plat::message_box) in a message box with the
// text, the caption, an OK button and the icon of its kind (plat::message_kind).
void install_message_box();
