/*
 * Fixture for the Qt dialog tests. SetUp swaps the platform's message and browser handlers for
 * lambdas that record into messages and browserUrls, and TearDown destroys the dialog before
 * putting the previous handlers back. start() builds the form on the fixture's result and config
 * paths, begins its log-in, wraps it in a FicheDialog, shows it and pumps events. processEventsFor
 * and waitFor drive the Qt event loop in slices of up to 10 ms, so that asynchronous work can
 * finish inside a test body.
 */
#pragma once

#include "support/gateway_harness.h"
#include "qt/FicheDialog.h"
#include "qt/browser.h"
#include "qt/message_box.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The Qt view on the offscreen platform, aimed at the stand-in gateway, with its message
// boxes and browser hand-offs recorded instead of shown.
class DialogHarness : public testing::Test {
protected:
    // Runs once for the whole suite, before any test's SetUp.
    static void SetUpTestSuite() { test_support::trustTestAuthority(); }

    void SetUp() override
    {
        // The text is appended to messages before onMessage runs, so a test's onMessage already
        // sees it counted.
        previousHandler = platform::setMessageHandler([this](const QString &text) {
            messages << text;
            if (onMessage)
                onMessage(text);
        });
        // browserWorks is read at each hand-off, so a test can change what the next call returns.
        previousBrowser = platform::setBrowserHandler([this](const std::string &url) {
            browserUrls.push_back(url);
            return browserWorks;
        });
        // Both paths lie inside the temporary directory and neither file is created here; a test
        // writes the configuration with writeConfig when it needs one.
        resultPath = dir.file("retour.xml");
        configPath = dir.file("config.ini");
    }

    void TearDown() override
    {
        // The dialog is destroyed while this fixture's recording lambdas, which capture this, are
        // still installed, so anything it reports while closing is still recorded.
        dialog.reset();
        platform::setMessageHandler(previousHandler);
        platform::setBrowserHandler(previousBrowser);
    }

    void writeConfig(const std::string &text) const { test_support::writeFile(configPath, text); }

    static std::string config(const std::string &version, const std::string &configurateur)
    {
        // For example, config("2", "x") gives a [General] section with Version=2 and
        // Configurateur=x, followed by a fixed [Utilisateur] section holding the credentials.
        return "[General]\nVersion=" + version + "\nConfigurateur=" + configurateur
             + "\n[Utilisateur]\nIdentifiant=jeanne@exemple.fr\nMotDePasse=secret\n";
    }

    [[nodiscard]] GatewayEndpoint endpoint() const { return test_support::endpointFor(gateway); }

    // Creates the dialog as the entry point does (the log-in started before the window),
    // shows it and lets the activation run.
    FicheDialog &start() { return start(endpoint()); }

    FicheDialog &start(GatewayEndpoint aim)
    {
        // The paths are set before startLogIn, so the log-in runs against this test's files and
        // not against defaults.
        auto fiche = std::make_unique<TFicheConfigurateurRecupDevis>(std::move(aim));
        fiche->setFichierTemp(resultPath);
        fiche->setFichierConfig(configPath);
        fiche->startLogIn();
        dialog = std::make_unique<FicheDialog>(std::move(fiche));
        dialog->show();
        processEventsFor(50);
        return *dialog;
    }

    static void processEventsFor(int milliseconds)
    {
        QElapsedTimer timer;
        timer.start();
        // Pumps for the whole duration even when nothing is pending; the loop can overrun the
        // limit by up to one 10 ms slice.
        while (timer.elapsed() < milliseconds)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Waits until `done` holds, for at most `milliseconds`.
    static bool waitFor(const std::function<bool()> &done, int milliseconds = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < milliseconds)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        // The condition is checked again after the loop, so one that became true during the last
        // slice still counts. The result is false only when the deadline passed with the condition
        // still false.
        return done();
    }

    template <typename W>
    W *child(const char *name) const
    {
        // Searches every descendant by objectName. It returns nullptr when no child matches the
        // name and type, and it dereferences dialog, so it is only usable after start().
        return dialog->findChild<W *>(QString::fromLatin1(name));
    }

    test_support::TempDir dir;
    std::string resultPath;
    std::string configPath;
    QStringList messages;
    std::function<void(const QString &)> onMessage;
    std::vector<std::string> browserUrls;
    bool browserWorks = true;
    test_support::StandinGateway gateway;
    std::unique_ptr<FicheDialog> dialog;

private:
    platform::MessageHandler previousHandler;
    platform::BrowserHandler previousBrowser;
};
