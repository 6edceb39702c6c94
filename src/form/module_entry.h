#pragma once

#include "form/TFicheConfigurateurRecupDevis.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// What the two entry points (Qt and Win32) share. Included by an entry point only: the
// build variants set their macros on the executable that includes it.
namespace form {

inline constexpr const char *kParameterMessage =
    "Configurateur Valmora - Verifiez vos paramètres !\n1. Fichier temp.\n2. Fichier config.";

// The shipped module talks to the built-in gateway with the usual limits; the demo and
// the failure tests' variants aim it elsewhere or wait less.
inline GatewayEndpoint builtInEndpoint()
{
    GatewayEndpoint endpoint;
#ifdef VALMORA_VARIANT_HOST
    endpoint.host = VALMORA_VARIANT_HOST;
#endif
#ifdef VALMORA_VARIANT_TIMEOUT_S
    for (gateway::HttpLimits *limits : {&endpoint.documentLimits, &endpoint.quoteLimits}) {
        limits->connectTimeout = std::chrono::seconds(VALMORA_VARIANT_TIMEOUT_S);
        limits->stallTimeout = std::chrono::seconds(VALMORA_VARIANT_TIMEOUT_S);
    }
    endpoint.documentLimits.overallTimeout = std::chrono::seconds(3 * VALMORA_VARIANT_TIMEOUT_S);
#endif
    return endpoint;
}

// With exactly the host's two arguments: the form, its paths set and its log-in started
// (a configuration that fails its checks sends nothing; the window tells why). Null for
// any other count: the entry point shows kParameterMessage and nothing is sent.
inline std::unique_ptr<TFicheConfigurateurRecupDevis> startModule(const std::vector<std::string> &arguments)
{
    if (arguments.size() != 2)
        return nullptr;
    auto fiche = std::make_unique<TFicheConfigurateurRecupDevis>(builtInEndpoint());
    fiche->setFichierTemp(arguments[0]);
    fiche->setFichierConfig(arguments[1]);
    fiche->startLogIn();
    return fiche;
}

} // namespace form
