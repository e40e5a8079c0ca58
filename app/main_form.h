// The main window: four conversion buttons, the exit button, a status line and
// a notice, built from main_form.ui.
#pragma once

#include <QWidget>

#include "app/conversion_runs.h"
#include "ui_main_form.h"

class TMainFm : public QWidget, public Ui::TMainFm, private RunSink {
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
    void showEvent(QShowEvent* event) override;

private:
    void run(void (*conversion)(RunSink&));
    void set_status(const std::string& text) override;
    void set_enabled(RunButton button, bool enabled) override;
    void progress(long done, long total) override;

    bool running_ = false;
    bool close_requested_ = false;
    bool outer_size_fixed_ = false;
};

extern TMainFm* MainFm;
