#pragma once

#include "form/TFicheConfigurateurRecupDevis.h"

#include <exception>

// The Qt window lives in a module of its own (Module_Valmora_vue.so) that the executable
// loads once the log-in is on its way: Qt's libraries then load while the request
// travels instead of before it. The executable keeps the form, the log and the network.
//
// Runs the application and the dialog over `fiche` (owned from here; null when the host's
// arguments were wrong) and shows `early`, what starting it threw, once there is an
// application to show it. Returns the process's exit code.
extern "C" int valmora_run_view(int *argc, char **argv, TFicheConfigurateurRecupDevis *fiche,
                                std::exception_ptr early);

using RunView = decltype(&valmora_run_view);

inline constexpr const char *kViewModule = "Module_Valmora_vue.so";
inline constexpr const char *kViewEntry = "valmora_run_view";
