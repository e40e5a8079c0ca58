// Entry function of the window program on Windows. The program takes no
// notice of its command line.
#include <windows.h>
#include <commctrl.h>

#include <exception>

#include "app/form_layout.h"
#include "app/main_form_win32.h"
#include "platform/platform.h"

int main() {
    try {
        // The controls of the system's current look (the manifest asks for them).
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        install_message_box();
        TMainFm form;
        MainFm = &form;
        form.show();
        form.run_message_loop();
        MainFm = nullptr;
    } catch (const std::exception& e) {
        MainFm = nullptr;
        plat::system_message_box(e.what(), std::string(form::kCaption));
    }
    plat::set_message_box_handler(nullptr);
    return 0;
}
