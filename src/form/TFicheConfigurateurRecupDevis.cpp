#include "form/TFicheConfigurateurRecupDevis.h"

#include "gateway/quote_retrieval.h"
#include "gateway/secret_masking.h"
#include "gateway/token_request.h"
#include "platform/module_error.h"
#include "form/support_events.h"
#include "platform/executable.h"
#include "platform/paths.h"
#include "platform/support_log.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace form {
namespace {

// A step's progress is shown once it has lasted this long.
constexpr std::chrono::milliseconds kQuietStart{500};

const char *stepName(Step step)
{
    switch (step) {
    case Step::Jeton:
        return "jeton";
    case Step::Document:
        return "document";
    case Step::Devis:
        return "devis";
    case Step::Enregistrement:
        break;
    }
    return "enregistrement";
}

// Runs `action` when the scope ends, however it ends.
template <typename Action>
struct AtScopeEnd {
    Action action;
    ~AtScopeEnd() { action(); }
};
template <typename Action>
AtScopeEnd(Action) -> AtScopeEnd<Action>; // for compilers without deduction for aggregates

std::uintmax_t sizeOf(const std::string &path)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(platform::pathOf(path), ec);
    return ec ? 0 : size;
}

} // namespace

} // namespace form

TFicheConfigurateurRecupDevis::TFicheConfigurateurRecupDevis(GatewayEndpoint endpoint)
    : Endpoint(std::move(endpoint))
    , IdHTTP1(Endpoint.documentLimits, &Pool)
    , IdHTTP2(Endpoint.quoteLimits, &Pool)
{
    LireFichierProxy();
}

TFicheConfigurateurRecupDevis::TFicheConfigurateurRecupDevis(form::FicheView &view, GatewayEndpoint endpoint)
    : TFicheConfigurateurRecupDevis(std::move(endpoint))
{
    setView(view);
}

TFicheConfigurateurRecupDevis::~TFicheConfigurateurRecupDevis()
{
    // A window closed before its activation collected the log-in: it stops, and is logged.
    if (logIn_.joinable()) {
        transfer_.cancel = true;
        logIn_.join();
        noteRequest(form::Step::Jeton, IdHTTP1);
    }
}

bool TFicheConfigurateurRecupDevis::closeRequested()
{
    if (!running_)
        return true;
    transfer_.cancel = true;
    return false;
}

void TFicheConfigurateurRecupDevis::showMessage(const UserMessage &message)
{
    const std::string shown = gateway::maskSecrets(message, {Config.MotDePasse, Proxy.ProxyPassword});
    printForHost(shown);
    platform::logEvent(form::messageEvent(shown));
    view_->showMessage(shown);
}

void TFicheConfigurateurRecupDevis::note(const UserMessage &event) const
{
    platform::logEvent(gateway::maskSecrets(event, {Config.MotDePasse, Proxy.ProxyPassword}));
}

void TFicheConfigurateurRecupDevis::handleEvent(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const gateway::RequestCancelled &) {
        view_->closeWindow(); // as "Annuler" does
    } catch (...) {
        showMessage(currentExceptionMessage());
    }
}

void TFicheConfigurateurRecupDevis::runStep(form::Step step, const std::function<void()> &work)
{
    transfer_.cancel = false;
    transfer_.received = 0;
    transfer_.expected = 0;
    waitForStep(step, work);
}

void TFicheConfigurateurRecupDevis::waitForStep(form::Step step, const std::function<void()> &work)
{
    std::exception_ptr failure;
    const auto started = std::chrono::steady_clock::now();
    // However the wait ends, the window gets its instruction line back, and its button and
    // cursor once the handler's last step has ended.
    struct Running {
        TFicheConfigurateurRecupDevis &fiche;
        Busy busy;
        ~Running()
        {
            fiche.running_ = false;
            fiche.view_->setProgressText({});
            if (fiche.speech_.stepEnded())
                fiche.view_->announceInstructionLine();
        }
    };
    running_ = true;
    speech_.stepStarted();
    const Running running{*this, Busy(*this)};
    view_->runInBackground(
        [&]() noexcept {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - started < form::kQuietStart)
                return;
            const std::string text = form::progressText(step, transfer_.received, transfer_.expected);
            view_->setProgressText(text);
            if (speech_.shows(text, now))
                view_->announceInstructionLine();
        });
    // A cancel wins over whatever the step ended with: nothing more is done.
    if (transfer_.cancel)
        throw gateway::RequestCancelled();
    if (failure)
        std::rethrow_exception(failure);
}

TFicheConfigurateurRecupDevis::Busy::Busy(TFicheConfigurateurRecupDevis &fiche)
    : fiche_(fiche)
{
    if (fiche_.busy_++ == 0) {
        fiche_.view_->setRetrievalEnabled(false);
        fiche_.view_->setBusy(true);
    }
}

TFicheConfigurateurRecupDevis::Busy::~Busy()
{
    // Still busy while the window gets its cursor back: the cursor's own events open nothing.
    if (fiche_.busy_ == 1) {
        fiche_.view_->setBusy(false);
        fiche_.view_->setRetrievalEnabled(true);
    }
    --fiche_.busy_;
}

// Its address and the server's words may hold a secret: through the masking.
void TFicheConfigurateurRecupDevis::noteRequest(form::Step step, const gateway::HttpClient &client) const noexcept
{
    try {
        const gateway::RequestRecord &record = client.lastRequest();
        note({form::requestEvent(form::stepName(step), record),
              {record.address.host, record.address.path, record.address.query, record.statusLine,
               record.libraryWords}});
    } catch (...) {
        // The log never changes the exchange.
    }
}

std::string TFicheConfigurateurRecupDevis::fetch(form::Step step, gateway::HttpClient &client, const std::string &url)
{
    std::string body;
    const form::AtScopeEnd noted{[&] { noteRequest(step, client); }}; // however the request ends
    runStep(step, [&] { body = client.Get(url, &transfer_); });
    return body;
}

// True when no file is there; the activation tells the user.
bool TFicheConfigurateurRecupDevis::LireFichierConfig(const std::string &path)
{
    const std::optional<host::ModuleConfig> config = host::readModuleConfig(path);
    if (!config)
        return true;
    Config = *config;
    note(form::configurationEvent(Config, Proxy.ProxyActif));
    return false;
}

void TFicheConfigurateurRecupDevis::startLogIn()
{
    if (startDone_)
        return;
    startDone_ = true;
    configMissing_ = LireFichierConfig(getFichierConfig());
    if (configMissing_ || Config.Version != valmora::VersionModule)
        return; // nothing is sent: the activation tells why
    const std::string url = gateway::tokenUrl(Endpoint.host, Config);
    AppliquerProxy(IdHTTP1);
    transfer_.cancel = false;
    transfer_.received = 0;
    transfer_.expected = 0;
    try {
        logIn_ = std::thread([this, url] {
            try {
                logInBody_ = IdHTTP1.Get(url, &transfer_);
            } catch (...) {
                logInFailure_ = std::current_exception();
            }
            transfer_.underway = true; // however early it ended
        });
    } catch (const std::system_error &) {
        // No thread to be had: the activation sends it, as it always could.
    }
}

bool TFicheConfigurateurRecupDevis::awaitLogInUnderway(std::chrono::milliseconds most) const
{
    const auto deadline = std::chrono::steady_clock::now() + most;
    while (logIn_.joinable() && !transfer_.underway) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

std::string TFicheConfigurateurRecupDevis::awaitLogIn()
{
    if (!logIn_.joinable()) {
        AppliquerProxy(IdHTTP1);
        return fetch(form::Step::Jeton, IdHTTP1, gateway::tokenUrl(Endpoint.host, Config));
    }
    {
        const form::AtScopeEnd noted{[this] { noteRequest(form::Step::Jeton, IdHTTP1); }};
        waitForStep(form::Step::Jeton, [this] { logIn_.join(); });
    }
    if (logInFailure_)
        std::rethrow_exception(logInFailure_);
    return std::move(logInBody_);
}

void TFicheConfigurateurRecupDevis::LireFichierProxy()
{
    Proxy = host::readProxySettings(host::proxySettingsPath(platform::executablePath()));
}

void TFicheConfigurateurRecupDevis::AppliquerProxy(gateway::HttpClient &client) const
{
    host::applyProxySettings(Proxy, client.proxyParams());
}

int TFicheConfigurateurRecupDevis::GetJetonEtUrls()
{
    UrlConnexion.clear();
    UrlRecuperation.clear();
    Erreurs.clear();
    const gateway::TokenReply reply = gateway::parseTokenReply(awaitLogIn());
    if (reply.hasConfigurateur) {
        Jeton = reply.Jeton;
        UrlConnexion = reply.UrlConnexion;
        UrlRecuperation = reply.UrlRecuperation;
    }
    Erreurs = gateway::tokenReplyProblems(reply);
    gatewayWords_ = gateway::gatewayWords(reply);
    return Erreurs.empty() ? 1 : 0;
}

UserMessage TFicheConfigurateurRecupDevis::GetJetonEtUrlsErreurs() const
{
    std::string report = "Configurateur " + Config.Configurateur + " : GetJetonEtUrlsErreurs \n";
    for (const std::string &line : Erreurs)
        report += line + "\n";
    return {report, {gatewayWords_}};
}

void TFicheConfigurateurRecupDevis::openConfigurateurPage()
{
    // No configurator page needs more; a longer one would not even fit a message box.
    constexpr std::size_t kMaxAddressBytes = 8 * 1024;
    if (UrlConnexion.size() > kMaxAddressBytes)
        throw ModuleError("Adresse du configurateur refusée : l'adresse reçue de la passerelle est trop longue.");
    if (!gateway::isWellFormedAddress(UrlConnexion))
        throw ModuleError("Adresse du configurateur refusée : l'adresse reçue de la passerelle est mal formée.");
    if (!gateway::isWebAddress(UrlConnexion))
        throw ModuleError("Adresse du configurateur refusée : seules les adresses http et https sont ouvertes "
                          "dans le navigateur.");
    note({form::browserEvent(UrlConnexion), {UrlConnexion}});
    if (!view_->openInBrowser(UrlConnexion))
        showMessage({"Le navigateur n'a pas pu être ouvert. Ouvrez cette adresse vous-même :\n" + UrlConnexion,
                     {UrlConnexion}});
}

void TFicheConfigurateurRecupDevis::showConfigurateurBranding()
{
    form::Logo logo = form::Logo::None;
    if (Config.Configurateur == "vestiora")
        logo = form::Logo::Vestiora;
    else if (Config.Configurateur == "duranel")
        logo = form::Logo::Duranel;
    if (logo != form::Logo::None)
        view_->setCaptionAndLogo("Veltrano - Configurateur " + Config.Configurateur, logo);
}

void TFicheConfigurateurRecupDevis::FormActivate()
{
    if (activated_)
        return;
    activated_ = true;
    handleEvent([this] {
        startLogIn(); // unless the entry point did, before the window
        if (configMissing_) {
            showMessage(host::missingConfigMessage(getFichierConfig()));
            view_->closeWindow();
            return;
        }
        showConfigurateurBranding();
        if (Config.Version != valmora::VersionModule) {
            showMessage("Votre Configurateur " + Config.Configurateur + " est en Version " + valmora::VersionModule
                        + " et devrait être en Version " + Config.Version + ".");
            view_->closeWindow();
            return;
        }
        if (GetJetonEtUrls() == 0) {
            showMessage(GetJetonEtUrlsErreurs());
            view_->closeWindow();
            return;
        }
        openConfigurateurPage();
    });
}

// The retrieval document, the quote of its project, then the picture and the result file.
void TFicheConfigurateurRecupDevis::retrieve()
{
    AppliquerProxy(IdHTTP1);
    const std::string documentText = fetch(form::Step::Document, IdHTTP1, UrlRecuperation);
    const std::string project = gateway::readRetrievalDocument(documentText).Project;
    std::optional<std::string> quoteBody;
    if (!project.empty()) {
        AppliquerProxy(IdHTTP2);
        IdHTTP2.request().ContentType = "application/json";
        IdHTTP2.request().CharSet = "utf-8";
        quoteBody = fetch(form::Step::Devis, IdHTTP2, gateway::quoteUrl(Endpoint.host, project));
    }
    // Once the quote is here, the two files are written whatever comes meanwhile.
    // The files in place are logged even when the next one fails (a held result file).
    std::vector<std::string> written;
    const auto noteWritten = [&] {
        for (const std::string &path : written)
            note(form::fileEvent(path, form::sizeOf(path)));
    };
    try {
        runStep(form::Step::Enregistrement, [&] {
            static_cast<void>(gateway::saveRetrieval(documentText, project, quoteBody ? &*quoteBody : nullptr,
                                                     getFichierTemp(), {}, &written));
        });
    } catch (...) {
        noteWritten();
        throw;
    }
    noteWritten();
}

void TFicheConfigurateurRecupDevis::btnDevisRecupererClick()
{
    if (running_)
        return; // the button is disabled meanwhile; a click that slipped through is not kept
    handleEvent([this] {
        {
            // One wait for all its steps: the button and its focus do not come back in between.
            const Busy busy(*this);
            retrieve();
        }
        view_->closeWindow();
    });
}

void TFicheConfigurateurRecupDevis::userReturned()
{
    // Not while a handler waits, between its steps either: its requests have their connection.
    if (!activated_ || busy_ > 0 || !gateway::isWebAddress(UrlRecuperation))
        return;
    // Where the retrieval document's request will connect: the proxy, when there is one.
    AppliquerProxy(IdHTTP1);
    const host::ProxyParams &proxy = IdHTTP1.proxyParams();
    if (!proxy.ProxyServer.empty())
        Pool.warmUp(proxy.ProxyServer, proxy.ProxyPort > 0 ? proxy.ProxyPort : 1080); // libcurl's default port
    else
        Pool.warmUp(gateway::hostOf(UrlRecuperation), gateway::portOf(UrlRecuperation));
}

void TFicheConfigurateurRecupDevis::btnAnnulerRecuperationClick()
{
    if (closeRequested())
        view_->closeWindow();
}
