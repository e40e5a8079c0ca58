#include "app/main_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QMessageBox>
#include <QPushButton>
#include <string>

#include "app/form_layout.h"
#include "platform/platform.h"

TMainFm* MainFm = nullptr;

namespace {
constexpr int kLeft = 218, kTop = 222;
}

TMainFm::TMainFm(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    fit_status();
    move(kLeft, kTop);
    connect(Convert, &QPushButton::clicked, this, &TMainFm::ConvertClick);
    connect(Fin, &QPushButton::clicked, this, &TMainFm::FinClick);
    connect(From4, &QPushButton::clicked, this, &TMainFm::From4Click);
    connect(From5, &QPushButton::clicked, this, &TMainFm::From5Click);
    connect(From6, &QPushButton::clicked, this, &TMainFm::From6Click);
}

void TMainFm::install_font_substitution() {
    // The layout was made for this face; IPA P Gothic has matching widths.
    QFont::insertSubstitution(QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));
}

void TMainFm::ConvertClick() { run(run_from3); }
void TMainFm::From4Click() { run(run_from4); }
void TMainFm::From5Click() { run(run_from5); }
void TMainFm::From6Click() { run(run_from6); }

void TMainFm::FinClick() { close(); }

void TMainFm::run(void (*conversion)(RunSink&)) {
    running_ = true;
    backup_.clear();
    elsewhere_.clear();
    conversion(*this);
    running_ = false;
    // After the run, the person learns where the new set that was here went.
    if (!backup_.empty())
        plat::message_box(std::string(form::kBackupMessage) + backup_, std::string(form::kCaption));
    // And where the new set is, when it is not beside the program.
    if (!elsewhere_.empty()) plat::message_box(runs::kWrittenTo + elsewhere_, std::string(form::kCaption));
    if (close_requested_) close();
}

void TMainFm::backed_up(const std::string& folder) { backup_ = folder; }

void TMainFm::written_elsewhere(const std::string& folder) { elsewhere_ = folder; }

void TMainFm::closeEvent(QCloseEvent* event) {
    // A close asked for while a run works is carried out when the run ends.
    if (running_) {
        close_requested_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

// The layout gives the outer size of the window, frame included. The frame
// is often not known when the window is first shown: a window manager adds it
// later, when it takes the window in (the window then moves). Whenever the
// frame turns out to differ from what was assumed so far, the inner size
// changes so that the outer size stays.
void TMainFm::keep_outer_size() {
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QSize extra = frameGeometry().size() - size();
    if (extra == frame_extra_) return;
    const QSize outer = size() + frame_extra_;
    frame_extra_ = extra;
    resize(outer - extra);
}

void TMainFm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    keep_outer_size();
}

void TMainFm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    keep_outer_size();
}

// The status line is as wide as its caption at its font, keeping its left and
// top, so that no status text is cut off.
void TMainFm::fit_status() {
    Status->resize(Status->fontMetrics().horizontalAdvance(Status->text()), Status->height());
}

void TMainFm::set_status(const std::string& text) {
    Status->setText(QString::fromStdString(text));
    fit_status();
}

void TMainFm::set_enabled(RunButton button, bool enabled) {
    QPushButton* buttons[] = {Convert, From4, From5, From6};
    buttons[static_cast<int>(button)]->setEnabled(enabled);
}

void TMainFm::progress(long, long) {
    // Keep the window painted; clicks and keys wait until the run ends.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

std::unique_ptr<QApplication> make_application(int argc, char* argv[]) {
    // The application object keeps referring to its argc and argv.
    static std::string name;
    static char* qt_argv[2];
    static int qt_argc;
    name = argc > 0 && argv[0] != nullptr ? argv[0] : "scrapconv";
    qt_argv[0] = name.data();
    qt_argv[1] = nullptr;
    qt_argc = 1;
    return std::make_unique<QApplication>(qt_argc, qt_argv);
}

void install_message_box() {
    plat::set_message_box_handler([](const std::string& text, const std::string& caption) {
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    });
}
