#pragma once

#include "form/FicheView.h"
#include "form/instruction_line.h"
#include "gateway/http_client.h"
#include "host/module_config.h"
#include "host/proxy_settings.h"
#include "platform/module_error.h"
#include "valmora_config.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Where the form finds the gateway: the built-in host and limits, unless a build variant
// or a test aims it elsewhere.
struct GatewayEndpoint {
    std::string host = valmora::GatewayHost;
    gateway::HttpLimits documentLimits = gateway::documentClientLimits(); // IdHTTP1: token, retrieval document
    gateway::HttpLimits quoteLimits = gateway::quoteClientLimits();       // IdHTTP2: the quote
};

// The retrieval form without a toolkit: it owns every value of the run and drives the
// exchange from the window's events, through a form::FicheView.
class TFicheConfigurateurRecupDevis {
public:
    // Without its window yet: the entry point starts the log-in (startLogIn) before the
    // window exists, then hands the form to it (setView).
    explicit TFicheConfigurateurRecupDevis(GatewayEndpoint endpoint = {});
    explicit TFicheConfigurateurRecupDevis(form::FicheView &view, GatewayEndpoint endpoint = {});
    ~TFicheConfigurateurRecupDevis();
    TFicheConfigurateurRecupDevis(const TFicheConfigurateurRecupDevis &) = delete;
    TFicheConfigurateurRecupDevis &operator=(const TFicheConfigurateurRecupDevis &) = delete;

    // The window the events come from, before the first of them.
    void setView(form::FicheView &view) { view_ = &view; }

    void setFichierTemp(const std::string &path) { FichierTemp = path; }
    [[nodiscard]] const std::string &getFichierTemp() const { return FichierTemp; }
    void setFichierConfig(const std::string &path) { FichierConfig = path; }
    [[nodiscard]] const std::string &getFichierConfig() const { return FichierConfig; }

    // Once the two paths are set: reads the configuration and, when it and its version
    // pass, sends the token request on a thread of its own, so that it travels while the
    // window opens. Shows nothing and sends nothing else: the activation waits for the
    // request, and tells the user what went wrong in the order it always did.
    void startLogIn();
    // Waits, at most `most`, until the log-in started ahead has begun its look-up (or has
    // ended): loading a toolkit holds the loader's lock, which the look-up's thread needs
    // to start. True when it has, or when none was started.
    bool awaitLogInUnderway(std::chrono::milliseconds most) const;

    // The window's events. The activation sequence runs once per run, however often the
    // window is activated.
    void FormActivate();
    void btnDevisRecupererClick();
    void btnAnnulerRecuperationClick();
    // The user came back to the window (it was activated, or the pointer came in): the
    // click may be near, so the connection its first request needs is opened now. Nothing
    // is sent before the click. Cheap enough to call on every pointer move.
    void userReturned();
    // The close box: true when the window may close now. During a request it cancels the
    // request instead, and the window closes once the request has stopped.
    [[nodiscard]] bool closeRequested();

    // State read by tests.
    [[nodiscard]] const host::ModuleConfig &configuration() const { return Config; }
    [[nodiscard]] const host::ProxySettings &proxySettings() const { return Proxy; }
    [[nodiscard]] const std::string &jeton() const { return Jeton; }
    [[nodiscard]] const std::string &urlConnexion() const { return UrlConnexion; }
    [[nodiscard]] const std::string &urlRecuperation() const { return UrlRecuperation; }
    [[nodiscard]] bool requestRunning() const { return running_; }

private:
    bool LireFichierConfig(const std::string &path);
    void LireFichierProxy();
    void AppliquerProxy(gateway::HttpClient &client) const;
    int GetJetonEtUrls();
    // The token request's body: the one started ahead, once it has ended, or one sent now.
    std::string awaitLogIn();
    [[nodiscard]] UserMessage GetJetonEtUrlsErreurs() const;
    void showConfigurateurBranding();
    void openConfigurateurPage();
    void retrieve();

    // Runs an event handler: what escapes it is shown; a cancelled request closes.
    void handleEvent(const std::function<void()> &handler);
    // The one place every message passes before it is shown: the secrets are masked in
    // what came from outside.
    void showMessage(const UserMessage &message);
    // Writes an event to the support log through the same masking.
    void note(const UserMessage &event) const;
    // While a handler waits for its requests: « Récupérer le devis » disabled and the wait
    // cursor, from the first step to the end of the last.
    class Busy {
    public:
        explicit Busy(TFicheConfigurateurRecupDevis &fiche);
        ~Busy();
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;

    private:
        TFicheConfigurateurRecupDevis &fiche_;
    };

    // Runs one step on a worker thread while the window stays alive; throws what the
    // step threw, or gateway::RequestCancelled when the user cancelled meanwhile.
    void runStep(form::Step step, const std::function<void()> &work);
    // The same for a step whose request is already running (its transfer state is live).
    void waitForStep(form::Step step, const std::function<void()> &work);
    void noteRequest(form::Step step, const gateway::HttpClient &client) const noexcept;
    std::string fetch(form::Step step, gateway::HttpClient &client, const std::string &url);

    form::FicheView *view_ = nullptr;
    GatewayEndpoint Endpoint;
    gateway::ConnectionPool Pool; // the two clients' connections; before them, since they use it
    gateway::HttpClient IdHTTP1;
    gateway::HttpClient IdHTTP2;

    std::string FichierConfig;
    std::string FichierTemp;
    host::ModuleConfig Config;
    host::ProxySettings Proxy;
    std::string Jeton;
    std::string UrlConnexion;
    std::string UrlRecuperation;
    std::vector<std::string> Erreurs;
    std::string gatewayWords_; // the gateway's own words quoted in Erreurs

    bool activated_ = false;
    bool startDone_ = false;
    bool configMissing_ = false;
    // The token request sent ahead: its thread and what it brought back, read once it has ended.
    std::thread logIn_;
    std::string logInBody_;
    std::exception_ptr logInFailure_;
    bool running_ = false; // a step runs on the worker
    int busy_ = 0;         // Busy scopes open
    gateway::TransferState transfer_;
    form::InstructionLineSpeech speech_;
};
