/*
 * Takes the form, builds the Qt application, then shows the start failure or the parameter
 * message, or runs the dialog until its event loop ends.
 */
#include "qt/view_entry.h"

#include "form/module_entry.h"
#include "form/support_events.h"
#include "qt/FicheDialog.h"
#include "qt/ModuleApplication.h"
#include "qt/message_box.h"

#include <QString>

#include <memory>

extern "C" int valmora_run_view(int *argc, char **argv, TFicheConfigurateurRecupDevis *started,
                                std::exception_ptr early)
{
    // Owned first, so the form is freed even if building the application throws.
    std::unique_ptr<TFicheConfigurateurRecupDevis> fiche(started);
    ModuleApplication app(*argc, argv);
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
    // Zero on every path, even after an error was shown.
    return 0;
}
