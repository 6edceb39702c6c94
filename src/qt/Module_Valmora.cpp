#include "form/module_entry.h"
#include "form/support_events.h"
#include "platform/module_error.h"
#include "qt/FicheDialog.h"
#include "qt/ModuleApplication.h"
#include "qt/message_box.h"

#include <QString>

#include <exception>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    // The host's arguments, taken before Qt removes the options it recognises.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const form::RunLog run(arguments);
    // The log-in travels while Qt starts and the window opens.
    std::unique_ptr<TFicheConfigurateurRecupDevis> fiche;
    std::exception_ptr early;
    try {
        fiche = form::startModule(arguments);
    } catch (...) {
        early = std::current_exception(); // told once there is an application to tell it
    }
    ModuleApplication app(argc, argv);
    try {
        if (early)
            std::rethrow_exception(early);
        if (!fiche) {
            form::reportShown(form::kParameterMessage);
            platform::showMessage(QString::fromUtf8(form::kParameterMessage));
            return 0;
        }
        FicheDialog dialog(std::move(fiche));
        dialog.show();
        app.exec();
    } catch (...) {
        ModuleApplication::showCurrentException();
    }
    return 0;
}
