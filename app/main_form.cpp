#include "app/main_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QMessageBox>
#include <QPushButton>

TMainFm* MainFm = nullptr;

namespace {
constexpr int kLeft = 218, kTop = 222, kOuterWidth = 305, kOuterHeight = 329;
}

TMainFm::TMainFm(QWidget* parent) : QWidget(parent) {
    setupUi(this);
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
    conversion(*this);
    running_ = false;
    if (close_requested_) close();
}

void TMainFm::closeEvent(QCloseEvent* event) {
    // A close asked for while a run works is carried out when the run ends.
    if (running_) {
        close_requested_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

void TMainFm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The layout gives the outer size of the window, frame included.
    if (!outer_size_fixed_) {
        outer_size_fixed_ = true;
        QRect frame = frameGeometry();
        int dw = frame.width() - width(), dh = frame.height() - height();
        if (dw > 0 || dh > 0) resize(kOuterWidth - dw, kOuterHeight - dh);
    }
}

void TMainFm::set_status(const std::string& text) { Status->setText(QString::fromStdString(text)); }

void TMainFm::set_enabled(RunButton button, bool enabled) {
    QPushButton* buttons[] = {Convert, From4, From5, From6};
    buttons[static_cast<int>(button)]->setEnabled(enabled);
}

void TMainFm::progress(long, long) {
    // Keep the window painted; clicks and keys wait until the run ends.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
