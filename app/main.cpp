// Entry function of the window program.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/form_layout.h"
#include "app/main_form.h"
#include "platform/platform.h"

// Runs the Qt window until it closes; a std::exception caught here goes to a message box, or to
// stderr when there is no application object yet, and the exit code is 0 either way.
int main(int argc, char* argv[]) {
    // Outlives the try block, because the message box in the handler needs it.
    std::unique_ptr<QApplication> app;
    try {
        app = make_application(argc, argv);
        // Must precede the form, whose constructor measures captions in its font.
        TMainFm::install_font_substitution();
        install_message_box();
        TMainFm form;
        MainFm = &form;
        form.show();
        app->exec();
        MainFm = nullptr;
    } catch (const std::exception& e) {
        MainFm = nullptr;
        if (app) {
            const QString caption =
                QString::fromUtf8(form::kCaption.data(), static_cast<qsizetype>(form::kCaption.size()));
            QMessageBox::critical(nullptr, caption, QString::fromUtf8(e.what()));
        } else {
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    plat::set_message_box_handler(nullptr);
    return 0;
}
