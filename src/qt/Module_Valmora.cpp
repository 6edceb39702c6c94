#include "form/module_entry.h"
#include "form/support_events.h"
#include "platform/executable.h"
#include "qt/view_entry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string viewPath()
{
    const std::string exe = platform::executablePath();
    return exe.substr(0, exe.find_last_of('/') + 1) + kViewModule;
}

void reportMissingView(const std::string &path, const char *why)
{
    form::reportShown("Le module est incomplet : sa fenêtre (" + path +
                      ") n'a pas pu être chargée. Réinstallez le module.\n" + (why ? why : ""));
}

// The window's entry; null when its module cannot be loaded (told).
RunView loadView(const std::string &path)
{
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void *entry = module ? dlsym(module, kViewEntry) : nullptr;
    if (!entry) {
        reportMissingView(path, dlerror());
        return nullptr;
    }
    return reinterpret_cast<RunView>(entry);
}

} // namespace

int main(int argc, char *argv[])
{
    // The host's arguments, taken before Qt removes the options it recognises.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const form::RunLog run(arguments);
    const std::string view = viewPath();
    if (access(view.c_str(), R_OK) != 0) { // a broken install sends nothing
        reportMissingView(view, std::strerror(errno));
        return 1;
    }
    // The log-in travels while Qt loads and the window opens.
    std::unique_ptr<TFicheConfigurateurRecupDevis> fiche;
    std::exception_ptr early;
    try {
        fiche = form::startModule(arguments);
    } catch (...) {
        early = std::current_exception(); // told once there is an application to tell it
    }
    // Loading Qt holds the loader's lock, which libcurl needs to start its look-up thread:
    // the log-in gets past that first, or the window waits no longer than this.
    if (fiche)
        static_cast<void>(fiche->awaitLogInUnderway(std::chrono::milliseconds(20)));
    const RunView runView = loadView(view);
    if (!runView)
        return 1;
    return runView(&argc, argv, fiche.release(), early);
}
