// The form logic with a fake view, against the stand-in gateway: the order of the steps
// and messages, cancelling each request, and what a click during a request does.
#include "form/TFicheConfigurateurRecupDevis.h"

#include "form/appearance.h"
#include "support/gateway_harness.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using form::Logo;
using test_support::readFile;

// Records what the logic asks of its window. A step runs on a real worker thread while
// the test's `during` hook plays the user on this thread, as a window's loop would.
class FakeView : public form::FicheView {
public:
    // Only the last caption and logo are kept, because each call overwrites the one before.
    void setCaptionAndLogo(const std::string &text, Logo shown) override
    {
        caption = text;
        logo = shown;
    }
    // Every message is kept in order, so a test can assert that exactly one was shown and what it
    // said.
    void showMessage(const std::string &text) override { messages.push_back(text); }
    // Returning browserWorks lets a test play a browser that fails to start, so the form must then
    // give the address to the user itself.
    bool openInBrowser(const std::string &url) override
    {
        browserUrls.push_back(url);
        return browserWorks;
    }
    void setProgressText(const std::string &text) override
    {
        // Empty text means the line goes back to its own instruction. Only non-empty texts are
        // recorded, and instructionRestored says whether the last call was such a reset.
        if (!text.empty())
            progress.push_back(text);
        instructionRestored = text.empty();
        line = text;
    }
    // What a screen reader would be given: the line's current text, or kOwnText while the line
    // shows its own instruction.
    void announceInstructionLine() override { spoken.push_back(line.empty() ? kOwnText : line); }
    void setRetrievalEnabled(bool enabled) override
    {
        retrievalEnabled = enabled;
        // Counts each time the button is enabled again. A click of four steps brings it back twice
        // between them.
        enabledAgain += enabled ? 1 : 0;
    }
    void setBusy(bool on) override
    {
        busy = on;
        if (onCursorChange)
            onCursorChange(); // a window may tell the logic the pointer is over it, as Win32's does
    }
    void closeWindow() override { closed = true; }
    void runInBackground(const std::function<void()> &work, const std::function<void()> &tick) override
    {
        ++steps;
        // The logic must disable the button and set busy before it hands over work; if it did not,
        // a click could be queued during the step.
        EXPECT_FALSE(retrievalEnabled) << "a click could be queued during the step";
        EXPECT_TRUE(busy);
        // Atomic because the worker thread writes it while this thread polls it.
        std::atomic<bool> done{false}; // the hand-off the real views make with their event loops
        std::thread worker([&] {
            work();
            done = true;
        });
        // The hook runs once, on this thread, right after the worker starts. It gets the running
        // step count, so a test can act in the middle of one particular step.
        if (during)
            during(steps);
        // tick is polled every 20 ms until the work ends. It may never run if the work finishes
        // before the hook returns.
        while (!done) {
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        worker.join();
        // Stamped after the join, so the cancel tests can measure how quickly a cancel really
        // ended the step.
        stepEnded = Clock::now();
    }

    std::string caption;
    Logo logo = Logo::None;
    std::vector<std::string> messages;
    std::vector<std::string> browserUrls;
    std::vector<std::string> progress;
    // Mirrors the last setProgressText, so announceInstructionLine can report what is on the line
    // now.
    std::string line;                 // the instruction line now; empty: its own text
    std::vector<std::string> spoken;  // what a screen reader was given, in order
    static constexpr const char *kOwnText = "(texte d'origine)";
    bool browserWorks = true;
    bool instructionRestored = true;
    // Starts true, so the check in runInBackground catches a form that forgot to disable the
    // button.
    bool retrievalEnabled = true;
    int enabledAgain = 0; // how often the button came back (and took its focus back)
    bool busy = false;
    bool closed = false;
    // Counts runInBackground calls over the whole test, not per click. The `during` hook and the
    // cancel tests rely on that numbering.
    int steps = 0;
    Clock::time_point stepEnded;
    std::function<void(int step)> during; // runs on the window's thread while step `step` runs
    std::function<void()> onCursorChange;
};

class FormTest : public testing::Test {
protected:
    // Runs once for the suite, before any test reaches the gateway, whose addresses are https.
    static void SetUpTestSuite() { test_support::trustTestAuthority(); }

    void SetUp() override
    {
        // Both files sit in the temporary directory, so entries(dir.path()) lists every file a
        // test leaves behind.
        resultPath = dir.file("retour.xml");
        configPath = dir.file("config.ini");
    }

    void writeConfig(const std::string &version = "1", const std::string &configurateur = "vestiora",
                     const std::string &password = "secret") const
    {
        // The defaults make a valid setup: version 1, which the refusal messages show is the
        // module's own version, plus a user and a password.
        test_support::writeFile(configPath, "[General]\nVersion=" + version + "\nConfigurateur=" + configurateur
                                                + "\n[Utilisateur]\nIdentifiant=jeanne@exemple.fr\nMotDePasse="
                                                + password + "\n");
    }

    [[nodiscard]] GatewayEndpoint endpoint() const { return test_support::endpointFor(gateway); }

    // The form as the entry point makes it, its log-in started before the window, then
    // activated as the window does once drawn.
    TFicheConfigurateurRecupDevis &activate() { return activate(endpoint()); }

    // Returns only after the log-in step has ended, because the fake view's runInBackground blocks
    // until its work is done.
    TFicheConfigurateurRecupDevis &activate(GatewayEndpoint aim)
    {
        start(std::move(aim));
        fiche->FormActivate();
        return *fiche;
    }

    void start(GatewayEndpoint aim)
    {
        // The files are set before startLogIn, and the view is attached only afterwards. So the
        // log-in starts before the form has a window, as it does at program start.
        fiche = std::make_unique<TFicheConfigurateurRecupDevis>(std::move(aim));
        fiche->setFichierTemp(resultPath);
        fiche->setFichierConfig(configPath);
        fiche->startLogIn();
        fiche->setView(view);
    }

    // The user's browser prices a line at the stand-in, as the configurator page does.
    void priceLine() const
    {
        // A separate client with no session cookie: it adds one priced line to the project, which
        // a retrieval later reports as « Colonne 40 cm » at 930.00. Its reply is ignored.
        gateway::HttpClient browser;
        static_cast<void>(
            browser.Get(gateway.url("/chiffrer?jeton=" + fiche->jeton() + "&modele=colonne-40&finition=noyer&quantite=3")));
    }

    // Waits on the window's thread until the stand-in has received `count` requests.
    void waitForRequests(std::size_t count) const
    {
        // Gives up silently after 5 s. The callers assert the count afterwards where it matters.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (gateway.requests().size() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    [[nodiscard]] std::vector<std::string> requestedPaths() const
    {
        // Only the paths, in order of arrival; queries and headers are dropped.
        std::vector<std::string> paths;
        for (const auto &request : gateway.requests())
            paths.push_back(request.path);
        return paths;
    }

    // fiche is declared last, so it is destroyed first, before the view it was given and the
    // gateway it may still be talking to.
    test_support::TempDir dir;
    std::string resultPath;
    std::string configPath;
    test_support::StandinGateway gateway;
    FakeView view;
    std::unique_ptr<TFicheConfigurateurRecupDevis> fiche;
};

constexpr const char *kToken = "/index.php/Services/jeton";
constexpr const char *kQuote = "/index.php/Services/recuperation_valmora";

// ---- activation ----

TEST_F(FormTest, ValidConfigurationLogsInAndOpensTheConfiguratorPageOnce)
{
    // duranel rather than the default vestiora, to check that the caption and the logo follow the
    // Configurateur value.
    writeConfig("1", "duranel");
    activate();
    EXPECT_TRUE(view.messages.empty()) << view.messages.front();
    EXPECT_EQ(view.caption, "Veltrano - Configurateur duranel");
    EXPECT_EQ(view.logo, Logo::Duranel);
    ASSERT_EQ(view.browserUrls.size(), 1U);
    EXPECT_EQ(view.browserUrls[0], fiche->urlConnexion());
    // rfind at position 0 tests a prefix: the address starts with the gateway's configurator page
    // and the token, whatever follows.
    EXPECT_EQ(view.browserUrls[0].rfind("https://" + gateway.host() + "/configurateur?jeton=" + fiche->jeton(), 0), 0U);
    EXPECT_FALSE(fiche->urlRecuperation().empty());
    EXPECT_FALSE(view.closed);
    EXPECT_TRUE(view.retrievalEnabled);
    EXPECT_FALSE(view.busy);
    EXPECT_TRUE(view.instructionRestored);
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1U);
    // The credentials and the configurator name go as the query of the token request.
    EXPECT_EQ(requests[0].query, "email=jeanne@exemple.fr&mdp=secret&passerelle=duranel");

    fiche->FormActivate(); // the window activated again: nothing happens
    EXPECT_EQ(gateway.requests().size(), 1U);
    EXPECT_EQ(view.browserUrls.size(), 1U);
}

// `closes` says whether the form closes its window after showing the message.
struct RefusalCase {
    const char *name;
    const char *configText; // nullptr: no file
    const char *message;
    bool closes;
};
// Names each case by its `name` in gtest's output, rather than dumping the struct's bytes.
void PrintTo(const RefusalCase &c, std::ostream *out) { *out << c.name; }

class FormRefusalTest : public FormTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(FormRefusalTest, IsToldOnceAndNothingIsRequested)
{
    const RefusalCase &c = GetParam();
    // With no text, no file is written, so the path names nothing.
    if (c.configText != nullptr)
        test_support::writeFile(configPath, c.configText);
    activate();
    std::string message = c.message;
    // @PATH@ stands for the temporary config path, which is only known at run time. 6 is the
    // placeholder's length.
    if (const auto at = message.find("@PATH@"); at != std::string::npos)
        message.replace(at, 6, configPath);
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0], message);
    EXPECT_EQ(view.closed, c.closes);
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_TRUE(view.browserUrls.empty());
}

// The messages echo the file's Version as written. Version 1.0 is refused though it equals 1 as a
// number, a missing version reads as 0, and an empty file leaves the configurator name blank.
INSTANTIATE_TEST_SUITE_P(
    Configurations, FormRefusalTest,
    testing::Values(
        RefusalCase{"Missing", nullptr, "Le configurateur Valmora n'est pas configuré. Le fichier : @PATH@ n'existe pas.",
                    true},
        RefusalCase{"VersionTwo", "[General]\nVersion=2\nConfigurateur=vestiora\n",
                    "Votre Configurateur vestiora est en Version 1 et devrait être en Version 2.", true},
        RefusalCase{"VersionOnePointZero", "[General]\nVersion=1.0\nConfigurateur=duranel\n",
                    "Votre Configurateur duranel est en Version 1 et devrait être en Version 1.0.", true},
        RefusalCase{"VersionAbsent", "[General]\nConfigurateur=vestiora\n",
                    "Votre Configurateur vestiora est en Version 1 et devrait être en Version 0.", true},
        RefusalCase{"EmptyFile", "", "Votre Configurateur  est en Version 1 et devrait être en Version 0.", true},
        // The module's own words are never masked, whatever the password.
        RefusalCase{"PasswordOne", "[General]\nVersion=2\nConfigurateur=vestiora\n[Utilisateur]\nMotDePasse=1\n",
                    "Votre Configurateur vestiora est en Version 1 et devrait être en Version 2.", true},
        RefusalCase{"PasswordLikeTheConfigurator",
                    "[General]\nVersion=2024\nConfigurateur=vestiora\n[Utilisateur]\nMotDePasse=vestiora\n",
                    "Votre Configurateur vestiora est en Version 1 et devrait être en Version 2024.", true}),
    [](const testing::TestParamInfo<RefusalCase> &param) { return std::string(param.param.name); });

TEST_F(FormTest, ConfigurationPathNamingAFolderIsReportedAsMissing)
{
    // A folder exists but is not a file, and it must get the same message as a missing file.
    configPath = dir.path().string();
    activate();
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0], "Le configurateur Valmora n'est pas configuré. Le fichier : " + configPath
                                    + " n'existe pas.");
    EXPECT_TRUE(view.closed);
}

struct LogInFailureCase {
    const char *name;
    // `script` is a JSON list of replies the gateway gives the token path in turn.
    const char *script; // replies of the token service; empty: the gateway is unreachable
    const char *message;
    bool closes;
    const char *password = "secret";
};
void PrintTo(const LogInFailureCase &c, std::ostream *out) { *out << c.name; }

class FormLogInFailureTest : public FormTest, public testing::WithParamInterface<LogInFailureCase> {};

TEST_P(FormLogInFailureTest, IsToldWithoutThePasswordAndNoBrowserOpens)
{
    const LogInFailureCase &c = GetParam();
    writeConfig("1", "vestiora", c.password);
    GatewayEndpoint aim = endpoint();
    // An unused loopback port, so the connection is refused at once.
    if (std::string(c.script).empty())
        aim.host = "127.0.0.1:" + std::to_string(test_support::unusedPort());
    else
        gateway.script(std::string(R"({"/index.php/Services/jeton": )") + c.script + "}");
    activate(aim);
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0], c.message);
    EXPECT_EQ(view.closed, c.closes);
    EXPECT_TRUE(view.browserUrls.empty());
    EXPECT_TRUE(view.retrievalEnabled);
}

// Masking ignores case: SECRET and Vestiora are hidden as well. A one-character password is masked
// only where it appears as a value (mdp=1), not inside the status code 404. Addresses that are not
// http or https are refused before any browser opens. Only the reply without a Configurateur
// element closes the window.
INSTANTIATE_TEST_SUITE_P(
    Replies, FormLogInFailureTest,
    testing::Values(
        LogInFailureCase{"Unreachable", "",
                         "Connexion impossible au serveur 127.0.0.1 : connexion refusée ou réseau indisponible.", false},
        LogInFailureCase{"ErrorStatus", R"([{"status": 500}])",
                         "Le serveur 127.0.0.1 a répondu : HTTP/1.1 500 Internal Server Error", false},
        LogInFailureCase{"StatusLineEchoingThePassword", R"([{"status": 403, "reason": "Refus de SECRET"}])",
                         "Le serveur 127.0.0.1 a répondu : HTTP/1.1 403 Refus de ****", false},
        LogInFailureCase{"ShortPasswordLeavesTheStatusLine", R"([{"status": 404}])",
                         "Le serveur 127.0.0.1 a répondu : HTTP/1.1 404 Not Found", false, "1"},
        LogInFailureCase{"ShortPasswordEchoedAsAValue", R"([{"status": 403, "reason": "Refus de mdp=1"}])",
                         "Le serveur 127.0.0.1 a répondu : HTTP/1.1 403 Refus de mdp=****", false, "1"},
        LogInFailureCase{"YearAsPasswordEchoed", R"([{"status": 403, "reason": "Refus de 2024"}])",
                         "Le serveur 127.0.0.1 a répondu : HTTP/1.1 403 Refus de ****", false, "2024"},
        LogInFailureCase{"ConfiguratorNameAsPasswordEchoed", R"([{"status": 403, "reason": "Refus de Vestiora"}])",
                         "Le serveur 127.0.0.1 a répondu : HTTP/1.1 403 Refus de ****", false, "vestiora"},
        LogInFailureCase{"WithoutConfigurateur", R"([{"body": "<Erreur>Compte inconnu (secret)</Erreur>"}])",
                         "Configurateur vestiora : GetJetonEtUrlsErreurs \n"
                         "La passerelle n'a pas renvoyé de réponse Configurateur.\n"
                         "Message de la passerelle : Compte inconnu (****)\n",
                         true},
        LogInFailureCase{"FileAddress",
                         R"([{"body": "<Configurateur><Jeton>T</Jeton><UrlConnexion>file:///etc/passwd</UrlConnexion></Configurateur>"}])",
                         "Adresse du configurateur refusée : seules les adresses http et https sont ouvertes dans le "
                         "navigateur.",
                         false},
        LogInFailureCase{"Program",
                         R"([{"body": "<Configurateur><Jeton>T</Jeton><UrlConnexion>/usr/bin/xterm</UrlConnexion></Configurateur>"}])",
                         "Adresse du configurateur refusée : seules les adresses http et https sont ouvertes dans le "
                         "navigateur.",
                         false}),
    [](const testing::TestParamInfo<LogInFailureCase> &param) { return std::string(param.param.name); });

TEST_F(FormTest, BrowserThatCannotStartLeavesTheAddressToTheUser)
{
    view.browserWorks = false;
    writeConfig();
    activate();
    ASSERT_EQ(view.messages.size(), 1U);
    // The message ends with the full connection address, so the user can open it by hand.
    EXPECT_EQ(view.messages[0], "Le navigateur n'a pas pu être ouvert. Ouvrez cette adresse vous-même :\n"
                                    + fiche->urlConnexion());
    EXPECT_FALSE(view.closed);
}

// ---- retrieval ----

TEST_F(FormTest, RetrievalFetchesWithTheRightClientsThenWritesAndCloses)
{
    writeConfig();
    activate();
    priceLine();
    fiche->btnDevisRecupererClick();
    EXPECT_TRUE(view.messages.empty()) << view.messages.front();
    EXPECT_TRUE(view.closed);
    // Four background steps for one click: the token, the retrieval document, the quote and the
    // writing.
    EXPECT_EQ(view.steps, 4); // token, retrieval document, quote, writing
    EXPECT_EQ(view.enabledAgain, 2) << "the button came back between the click's steps";
    const std::string result = readFile(resultPath);
    EXPECT_NE(result.find("<Libelle>Colonne 40 cm</Libelle>"), std::string::npos) << result;
    EXPECT_NE(result.find("<PrixTotal>930.00</PrixTotal>"), std::string::npos) << result;
    EXPECT_NE(result.find("<Image>" + dir.file("P-1042.bmp") + "</Image>"), std::string::npos) << result;
    // The image is written beside the result file, under the project's name.
    EXPECT_EQ(test_support::entries(dir.path()), (std::vector<std::string>{"P-1042.bmp", "config.ini", "retour.xml"}));

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[2].path, "/recuperation");
    // The document goes with the log-in's session cookie, so it uses the log-in's client. The
    // quote goes without one, on its own client.
    EXPECT_EQ(requests[2].header("Cookie"), "VALMORA_SESSION=" + fiche->jeton()); // same client as the log-in
    EXPECT_EQ(requests[3].path, kQuote);
    EXPECT_EQ(requests[3].query, "projet=P-1042");
    EXPECT_EQ(requests[3].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_FALSE(requests[3].hasHeader("Cookie")); // the quote's own client
}

struct WarmCase {
    const char *name;
    // When true, the test waits longer than the gateway's idle limit before clicking.
    bool gatewayClosesIt; // before the click
};
void PrintTo(const WarmCase &c, std::ostream *out) { *out << c.name; }

class FormWarmConnectionTest : public FormTest, public testing::WithParamInterface<WarmCase> {};

// The user comes back to the window: the connection the click needs is opened, nothing is
// sent on it; the click takes it, or, if the gateway closed it meanwhile, a fresh one
// without a word.
TEST_P(FormWarmConnectionTest, TheClickTakesTheConnectionOpenedWhenTheUserCameBack)
{
    // It lets a silent connection go after 1 s, and closes the log-in's, as one does
    // after minutes in the configurator.
    const test_support::StandinGateway quick("gateway", false, 1.0);
    // Replaces this gateway's replies for the log-in, document and quote paths. The token reply
    // carries Connection: close, so the log-in's connection ends and only a connection opened
    // later can still be alive.
    quick.script(R"({
        "/index.php/Services/jeton": [{"body": "<Configurateur><Jeton>T</Jeton><UrlConnexion>@BASE@/configurateur</UrlConnexion><UrlRecuperation>@BASE@/recuperation</UrlRecuperation></Configurateur>",
                                       "headers": [["Connection", "close"]]}],
        "/recuperation": [{"body": "<Configurateur><Project>P-1</Project></Configurateur>"}],
        "/index.php/Services/recuperation_valmora": [{"body": "{\"code\": 200, \"returnedObject\": {\"libelle\": \"L\"}}"}]})");
    writeConfig();
    activate(test_support::endpointFor(quick));
    ASSERT_TRUE(view.messages.empty()) << view.messages.front();
    // Opens a connection ahead of the click without sending anything on it.
    fiche->userReturned();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (quick.connections().opened < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(quick.connections().opened, 2); // the log-in's, then the one opened ahead
    EXPECT_EQ(quick.requests().size(), 1U) << "a request went before the click";
    if (GetParam().gatewayClosesIt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Every setBusy during the click now calls userReturned, which must not open connections of
    // its own.
    view.onCursorChange = [&] { fiche->userReturned(); };
    fiche->btnDevisRecupererClick();
    EXPECT_TRUE(view.messages.empty()) << view.messages.front();
    EXPECT_TRUE(view.closed);
    const auto requests = quick.requests();
    ASSERT_EQ(requests.size(), 3U);
    // The document goes on connection 2, the one opened ahead, only when it was kept open. The
    // quote then follows on the same connection as the document.
    EXPECT_EQ(requests[1].connection == 2, !GetParam().gatewayClosesIt) << requests[1].connection;
    EXPECT_EQ(requests[2].connection, requests[1].connection);
    // Nothing more is opened during the click, nor as the window gives the cursor back.
    EXPECT_EQ(quick.connections().opened, GetParam().gatewayClosesIt ? 3 : 2);
}

INSTANTIATE_TEST_SUITE_P(Lines, FormWarmConnectionTest,
                         testing::Values(WarmCase{"KeptOpen", false}, WarmCase{"ClosedByTheGateway", true}),
                         [](const testing::TestParamInfo<WarmCase> &param) { return std::string(param.param.name); });

TEST_F(FormTest, EmptyProjectMakesOneRequestAndWritesSevenEmptyElements)
{
    writeConfig();
    activate();
    // With nothing priced there is no quote request: only the token and the document are fetched.
    fiche->btnDevisRecupererClick(); // nothing priced
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(requestedPaths(), (std::vector<std::string>{kToken, "/recuperation"}));
    EXPECT_NE(readFile(resultPath).find("<PrixTotal />"), std::string::npos);
}

TEST_F(FormTest, FailedQuoteKeepsTheWindowAndTheNextPressStartsAgain)
{
    writeConfig();
    activate();
    priceLine();
    // The quote fails once with status 500, then succeeds with a bare code. Setting a script also
    // clears the recorded requests, so the list below starts at the first click.
    gateway.script(R"({"/index.php/Services/recuperation_valmora": [{"status": 500}, {"body": "{\"code\": 200}"}]})");
    fiche->btnDevisRecupererClick();
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0], "Le serveur 127.0.0.1 a répondu : HTTP/1.1 500 Internal Server Error");
    EXPECT_FALSE(view.closed);
    EXPECT_TRUE(view.retrievalEnabled);
    EXPECT_FALSE(std::filesystem::exists(resultPath));

    // The second click fetches the document again, but not the token.
    fiche->btnDevisRecupererClick();
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(view.messages.size(), 1U);
    EXPECT_NE(readFile(resultPath).find("<Libelle />"), std::string::npos);
    EXPECT_EQ(requestedPaths(), (std::vector<std::string>{"/recuperation", kQuote, "/recuperation", kQuote}));
}

TEST_F(FormTest, RetrievalWithoutAddressAfterAFailedLogInIsToldNotFetched)
{
    // The token request fails with 404, so the log-in leaves no retrieval address.
    gateway.script(R"({"/index.php/Services/jeton": [{"status": 404}]})");
    writeConfig();
    activate();
    fiche->btnDevisRecupererClick();
    // The first message is the log-in failure, the second the click's refusal, which sends no
    // request.
    ASSERT_EQ(view.messages.size(), 2U);
    EXPECT_EQ(view.messages[1], "Aucune adresse à interroger : l'adresse reçue est vide.");
    EXPECT_FALSE(view.closed);
    EXPECT_FALSE(std::filesystem::exists(resultPath));
}

// ---- the window during a request ----

TEST_F(FormTest, RetrievalClickDuringTheLogInIsNotReplayed)
{
    // The token reply is delayed 0.5 s, so the click below lands while the log-in step is still
    // running.
    gateway.script(R"({"/index.php/Services/jeton": [{"delay": 0.5, "body":
        "<Configurateur><Jeton>T</Jeton><UrlConnexion>@BASE@/configurateur</UrlConnexion><UrlRecuperation>@BASE@/recuperation</UrlRecuperation></Configurateur>"}]})");
    writeConfig();
    view.during = [&](int) { fiche->btnDevisRecupererClick(); };
    activate();
    EXPECT_TRUE(view.messages.empty()) << view.messages.front();
    EXPECT_EQ(view.browserUrls.size(), 1U);
    EXPECT_EQ(view.steps, 1);
    // The click made during the log-in was neither queued nor replayed: only the token was
    // requested, and no retrieval step ran.
    EXPECT_EQ(requestedPaths(), (std::vector<std::string>{kToken}));
    EXPECT_FALSE(view.closed);
    EXPECT_FALSE(std::filesystem::exists(resultPath));
}

// "Annuler" during each request stops it at once and closes: nothing is written.
class FormCancelTest : public FormTest, public testing::WithParamInterface<int> {};

TEST_P(FormCancelTest, StopsTheRequestAndClosesWithoutWriting)
{
    // The step whose request hangs, and the path that hangs for it.
    const int hungStep = GetParam(); // 1 token, 2 retrieval document, 3 quote
    const char *path = hungStep == 1 ? kToken : hungStep == 2 ? "/recuperation" : kQuote;
    writeConfig();
    Clock::time_point cancelled;
    view.during = [&](int step) {
        if (step != hungStep)
            return;
        // The script resets the request log just before the click. So step 2's document is the
        // first request and step 3's quote is the second: hungStep 3 waits for 2.
        waitForRequests(static_cast<std::size_t>(hungStep == 1 ? 1 : hungStep - 1)); // the script forgot the earlier ones
        cancelled = Clock::now();
        fiche->btnAnnulerRecuperationClick();
        EXPECT_FALSE(view.closed) << "closes once the request has stopped";
    };
    // The token must hang from the start, because the log-in begins inside activate(). Later steps
    // are scripted after activation and pricing.
    if (hungStep == 1)
        gateway.script(std::string(R"({")") + path + R"(": [{"hang": 20}]})");
    activate();
    if (hungStep > 1) {
        priceLine();
        gateway.script(std::string(R"({")") + path + R"(": [{"hang": 20}]})");
    }
    // Steps 2 and 3 need a click; step 1 already ran inside activate().
    if (hungStep > 1)
        fiche->btnDevisRecupererClick();
    ASSERT_EQ(view.steps, hungStep);
    EXPECT_TRUE(view.closed);
    EXPECT_TRUE(view.messages.empty()) << view.messages.front();
    // The cancel must end the step within 500 ms, though the request would hang for 20 s.
    EXPECT_LT(view.stepEnded - cancelled, std::chrono::milliseconds(500));
    // Only the config file remains: neither the result nor the image was written.
    EXPECT_EQ(test_support::entries(dir.path()), std::vector<std::string>{"config.ini"});
}

INSTANTIATE_TEST_SUITE_P(Requests, FormCancelTest, testing::Values(1, 2, 3),
                         [](const testing::TestParamInfo<int> &param) {
                             return std::string(param.param == 1 ? "Token" : param.param == 2 ? "Document" : "Quote");
                         });

// The window closed before its activation collected the log-in sent ahead: the request
// stops at once and nothing is shown.
TEST_F(FormTest, ClosingBeforeTheActivationStopsTheLogInSentAhead)
{
    gateway.script(R"({"/index.php/Services/jeton": [{"hang": 20}]})");
    writeConfig();
    const auto started = Clock::now();
    start(endpoint());
    // Under way long before the stand-in gives up: not merely ended.
    EXPECT_TRUE(fiche->awaitLogInUnderway(std::chrono::seconds(5)));
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(500)) << "its look-up never began";
    waitForRequests(1);
    ASSERT_EQ(gateway.requests().size(), 1U) << "the log-in goes before the window";
    const auto closing = Clock::now();
    // Destroying the form must stop the pending log-in at once, not wait out the hang.
    fiche.reset();
    EXPECT_LT(Clock::now() - closing, std::chrono::milliseconds(500));
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(view.browserUrls.empty());
}

TEST_F(FormTest, CloseBoxDuringARequestWaitsForItToStop)
{
    gateway.script(R"({"/index.php/Services/jeton": [{"hang": 20}]})");
    writeConfig();
    bool closeNow = true;
    view.during = [&](int) {
        waitForRequests(1);
        // Asking to close while a request runs returns false. The window closes only once the
        // request has stopped.
        closeNow = fiche->closeRequested();
    };
    activate();
    EXPECT_FALSE(closeNow);
    EXPECT_TRUE(view.closed);
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(FormTest, CancelDuringTheWritingLeavesBothFilesComplete)
{
    writeConfig();
    activate();
    priceLine();
    view.during = [&](int step) {
        // Step 4 is the writing. A cancel there still lets both files be finished.
        if (step == 4)
            fiche->btnAnnulerRecuperationClick();
    };
    fiche->btnDevisRecupererClick();
    EXPECT_TRUE(view.closed);
    EXPECT_TRUE(view.messages.empty());
    const std::string result = readFile(resultPath);
    // The result ends with its closing blank line, which shows it was written to the end.
    EXPECT_EQ(result.substr(result.size() - 4), "\r\n\r\n");
    EXPECT_NE(result.find("<Image>" + dir.file("P-1042.bmp") + "</Image>"), std::string::npos);
    // The image has its full expected size, not a partial one.
    EXPECT_EQ(std::filesystem::file_size(dir.file("P-1042.bmp")), 54U + 240U * 3U * 160U);
}

TEST_F(FormTest, SlowQuoteShowsItsProgressWhileItArrives)
{
    writeConfig();
    activate();
    priceLine();
    // About 300 kB sent 60 kB at a time, 0.3 s apart.
    gateway.script(R"({"/index.php/Services/recuperation_valmora": [{"body": "{\"code\": 200, \"remplissage\": \")"
                   + std::string(300'000, 'x') + R"(\"}", "drip": {"size": 60000, "every": 0.3}}]})");
    fiche->btnDevisRecupererClick();
    EXPECT_TRUE(view.messages.empty()) << view.messages.front();
    EXPECT_TRUE(view.closed);
    std::vector<std::string> seen = view.progress;
    // Drops repeats of the same text, so that only real changes of the line are counted.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    const auto quoteTexts = std::count_if(seen.begin(), seen.end(), [](const std::string &text) {
        return text.starts_with("Récupération du devis : ") && text.ends_with(" sur 0,3 Mo");
    });
    EXPECT_GE(quoteTexts, 2) << "the line changes while the quote arrives";
    EXPECT_TRUE(view.instructionRestored);
    // Spoken: what the quote's request does as soon as it shows, then the line's own text;
    // its progress no more than every two seconds.
    ASSERT_GE(view.spoken.size(), 2U);
    EXPECT_TRUE(view.spoken.front().starts_with("Récupération du devis")) << view.spoken.front();
    EXPECT_EQ(view.spoken.back(), FakeView::kOwnText);
    // At most four announcements: the step's first text, its progress no more than every 2 s, and
    // the line's own text at the end.
    EXPECT_LE(view.spoken.size(), 4U);
}

TEST_F(FormTest, QuickRequestsAreNotSpoken)
{
    writeConfig();
    activate();
    // Steps this quick never show progress, so nothing is spoken.
    EXPECT_TRUE(view.progress.empty());
    EXPECT_TRUE(view.spoken.empty()) << view.spoken.front();
}

// ---- the instruction line ----

TEST(FormProgressTextTest, SaysWhatHappensAndHowFar)
{
    using form::Step;
    EXPECT_EQ(form::progressText(Step::Jeton, 0, 0), "Connexion à la passerelle…");
    EXPECT_EQ(form::progressText(Step::Document, 0, 0), "Récupération du document…");
    EXPECT_EQ(form::progressText(Step::Devis, 0, 0), "Récupération du devis…");
    // Sizes are in decimal megabytes with one digit after a decimal comma: 12 449 999 bytes give
    // 12,4 and 999 give 0,0. A total of 0 drops the « sur » part.
    EXPECT_EQ(form::progressText(Step::Devis, 12'400'000, 29'200'000), "Récupération du devis : 12,4 Mo sur 29,2 Mo");
    EXPECT_EQ(form::progressText(Step::Devis, 12'449'999, 0), "Récupération du devis : 12,4 Mo");
    EXPECT_EQ(form::progressText(Step::Devis, 999, 268'435'456), "Récupération du devis : 0,0 Mo sur 268,4 Mo");
    // The writing step ignores its counts.
    EXPECT_EQ(form::progressText(Step::Enregistrement, 5, 5), "Enregistrement du devis…");
}

struct SpeechCase {
    const char *name;
    // Each text shown in the step, with the number of milliseconds into the step at which it
    // appears.
    std::vector<std::pair<int, std::string>> shown; // milliseconds into the step, text on the line
    std::vector<std::string> spoken;
    // What stepEnded() should return: true whenever anything was spoken during the step.
    bool endSpoken;
};
void PrintTo(const SpeechCase &c, std::ostream *out) { *out << c.name; }

class InstructionLineSpeechTest : public testing::TestWithParam<SpeechCase> {};

TEST_P(InstructionLineSpeechTest, SpeaksTheStepAtOnceAndItsProgressCalmly)
{
    const SpeechCase &c = GetParam();
    form::InstructionLineSpeech speech;
    const Clock::time_point start = Clock::now();
    std::vector<std::string> spoken;
    // The second pass is shifted 10 s and begins with stepStarted, which must reset the pacing so
    // the step is spoken exactly like the first.
    for (int step = 0; step < 2; ++step) { // a second step is spoken as the first
        spoken.clear();
        speech.stepStarted();
        for (const auto &[at, text] : c.shown)
            if (speech.shows(text, start + std::chrono::milliseconds(at + 10'000 * step)))
                spoken.push_back(text);
        EXPECT_EQ(spoken, c.spoken) << "step " << step;
        EXPECT_EQ(speech.stepEnded(), c.endSpoken) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InstructionLineSpeechTest,
    testing::Values(
        SpeechCase{"QuietStep", {}, {}, false},
        SpeechCase{"OneText", {{500, "A…"}, {750, "A…"}, {1000, "A…"}}, {"A…"}, true},
        SpeechCase{"ProgressEveryTwoSeconds",
                   {{500, "A…"}, {750, "A 1"}, {1000, "A 2"}, {2250, "A 3"}, {2500, "A 4"}, {2750, "A 5"},
                    {4250, "A 6"}, {4500, "A 7"}},
                   {"A…", "A 4", "A 7"},
                   true},
        // Progress that stops is said once its turn comes.
        SpeechCase{"StalledProgress", {{500, "A…"}, {750, "A 1"}, {1000, "A 1"}, {2500, "A 1"}, {2750, "A 1"}},
                   {"A…", "A 1"},
                   true}),
    [](const testing::TestParamInfo<SpeechCase> &param) { return std::string(param.param.name); });

TEST(FormAppearanceTest, ContrastAsAccessibilityGuidelinesMeasureIt)
{
    // The ratio is symmetric: 21 between black and white in either order, 1 between a colour and
    // itself.
    EXPECT_DOUBLE_EQ(form::contrastRatio(form::kWhite, form::kBlack), 21.0);
    EXPECT_DOUBLE_EQ(form::contrastRatio(form::kBlack, form::kWhite), 21.0);
    EXPECT_DOUBLE_EQ(form::contrastRatio({118, 118, 118}, {118, 118, 118}), 1.0);
    EXPECT_NEAR(form::contrastRatio({118, 118, 118}, form::kWhite), 4.54, 0.01); // the lightest grey for text
    EXPECT_TRUE(form::isDark(form::kBlack));
    EXPECT_TRUE(form::isDark({45, 45, 45}));
    EXPECT_FALSE(form::isDark({240, 240, 240}));
    EXPECT_FALSE(form::isDark(form::kWhite));
}

struct ColoursCase {
    const char *name;
    bool highContrast;
    form::Rgb window;
    form::Rgb text;
    bool system;
    bool logoPlate;
};
void PrintTo(const ColoursCase &c, std::ostream *out) { *out << c.name; }

class FormColoursTest : public testing::TestWithParam<ColoursCase> {};

TEST_P(FormColoursTest, DescribedWhiteUnlessTheUserAskedAndTextStaysReadable)
{
    const ColoursCase &c = GetParam();
    // windowColours falls back to black on white unless the user's scheme really differs and stays
    // readable, so the text always keeps a contrast of at least 3.
    const form::Colours colours = form::windowColours(c.highContrast, c.window, c.text);
    EXPECT_EQ(colours.system, c.system);
    EXPECT_EQ(colours.logoPlate, c.logoPlate);
    EXPECT_GE(form::contrastRatio(colours.window, colours.text), 3.0);
    if (!c.system) {
        EXPECT_EQ(form::contrastRatio(colours.window, colours.text), 21.0) << "black on white, as described";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, FormColoursTest,
    testing::Values(ColoursCase{"Default", false, {255, 255, 255}, {0, 0, 0}, false, false},
                    ColoursCase{"LightGrey", false, {239, 239, 239}, {0, 0, 0}, false, false},
                    ColoursCase{"Dark", false, {45, 45, 45}, {224, 224, 224}, true, true},
                    ColoursCase{"HighContrastWhiteOnBlack", true, {0, 0, 0}, {255, 255, 255}, true, true},
                    ColoursCase{"HighContrastBlackOnWhite", true, {255, 255, 255}, {0, 0, 0}, true, false},
                    // A scheme gone wrong: text the colour of its background.
                    ColoursCase{"DarkWithDarkText", false, {45, 45, 45}, {40, 40, 40}, false, false},
                    ColoursCase{"HighContrastSameColours", true, {0, 0, 0}, {0, 0, 0}, false, false}),
    [](const testing::TestParamInfo<ColoursCase> &param) { return std::string(param.param.name); });

TEST(FormAppearanceTest, TextScaleFollowsTheUsersSizeWithinBounds)
{
    // The factor is the first value over the second: 18 over 9 gives 2.0.
    EXPECT_DOUBLE_EQ(form::textScale(9, 9), 1.0);
    EXPECT_DOUBLE_EQ(form::textScale(18, 9), 2.0);
    EXPECT_DOUBLE_EQ(form::textScale(200, 100), 2.0);
    EXPECT_DOUBLE_EQ(form::textScale(8, 9), 1.0);    // never smaller than designed
    // Capped at 2.25, so 500 over 100 gives 2.25, not 5.
    EXPECT_DOUBLE_EQ(form::textScale(500, 100), 2.25);
    EXPECT_DOUBLE_EQ(form::textScale(-1, 9), 1.0);   // a font sized in pixels has no point size
}

} // namespace
