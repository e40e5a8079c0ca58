#include "app/main_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <string>
#include <string_view>

#include "app/form_fit.h"
#include "app/form_layout.h"
#include "platform/platform.h"

TMainFm* MainFm = nullptr;

namespace {
QString qstring(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

TMainFm::TMainFm(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    arrange();
    move(form::kLeft, form::kTop);
    connect(Convert, &QPushButton::clicked, this, &TMainFm::ConvertClick);
    connect(Fin, &QPushButton::clicked, this, &TMainFm::FinClick);
    connect(From4, &QPushButton::clicked, this, &TMainFm::From4Click);
    connect(From5, &QPushButton::clicked, this, &TMainFm::From5Click);
    connect(From6, &QPushButton::clicked, this, &TMainFm::From6Click);
}

void TMainFm::install_font_substitution() {
    // The layout was made for this face; IPA P Gothic has matching widths.
    QFont::insertSubstitution(qstring(form::kFontFace), qstring(form::kFontStandIn));
}

void TMainFm::ConvertClick() { run(run_from3); }
void TMainFm::From4Click() { run(run_from4); }
void TMainFm::From5Click() { run(run_from5); }
void TMainFm::From6Click() { run(run_from6); }

void TMainFm::FinClick() { close(); }

void TMainFm::close_window() { close(); }

MergeAnswer TMainFm::ask_merge(int32_t notes) {
    QMessageBox box(QMessageBox::NoIcon, qstring(form::kCaption), qstring(form::merge_question(notes)),
                    QMessageBox::NoButton, this);
    QPushButton* add = box.addButton(qstring(form::kMergeAdd), QMessageBox::AcceptRole);
    QPushButton* replace = box.addButton(qstring(form::kMergeReplace), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(qstring(form::kMergeCancel), QMessageBox::RejectRole);
    box.setDefaultButton(replace);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == add) return MergeAnswer::Merge;
    if (box.clickedButton() == replace) return MergeAnswer::Replace;
    return MergeAnswer::Cancel;
}

void TMainFm::show_busy(bool busy) {
    if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
}

void TMainFm::closeEvent(QCloseEvent* event) {
    // A close asked for while a run works is carried out when the run ends.
    if (close_waits_for_run()) {
        event->ignore();
        return;
    }
    event->accept();
}

// The client area and the controls as the layout gives them (Qt scales them
// by the screen's DPI itself), each control grown where its caption, measured
// in the font the form really got, would not fit; the window manager's frame
// goes around the client area.
void TMainFm::arrange() {
    const QFontMetrics metrics(font());
    layout_ = form::arrange(
        form::kLayoutDpi,
        [&metrics](std::string_view text) {
            return form::Extent{metrics.horizontalAdvance(qstring(text)), metrics.height()};
        },
        runs::kStatusTexts);
    resize(layout_.client_width, layout_.client_height);
    for (const form::Control& c : form::kControls) {
        const form::Rect& r = layout_.at(c.name);
        if (auto* w = findChild<QWidget*>(qstring(c.name))) w->setGeometry(r.left, r.top, r.width, r.height);
    }
    fit_status();
}

// The status line is as wide as its caption at its font, keeping its top and
// height and, where it fits, its left, so that no status text is cut off.
void TMainFm::fit_status() {
    const QFontMetrics metrics = Status->fontMetrics();
    const form::Rect r = form::status_place(
        layout_, {metrics.horizontalAdvance(Status->text()), metrics.height()}, width());
    Status->setGeometry(r.left, r.top, r.width, r.height);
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
        const QMessageBox::Icon icon =
            plat::message_kind(caption) == plat::MessageKind::Warning ? QMessageBox::Warning : QMessageBox::Information;
        QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                        QApplication::activeWindow());
        // A message at the end of a run is read with the arrow, not the busy cursor.
        const bool busy = QApplication::overrideCursor() != nullptr;
        if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
        box.exec();
        if (busy) QApplication::restoreOverrideCursor();
    });
}
