/*
 * Drives FicheDialog through DialogHarness. Each test writes a configuration, usually starts the
 * dialog with start(), then inspects named child widgets, the recorded messages and browser URLs,
 * and the requests the gateway received. Parameterised suites cover the branding per configurator,
 * the desktop text size, failures reported at start-up and the two ways of closing. The other
 * tests cover keyboard behaviour, accessible names and roles, palette colours and contrast, and a
 * request that hangs until the close box stops it. Gateway behaviour is set per test with a JSON
 * script keyed by request path.
 */
#include "dialog_harness.h"

#include "form/appearance.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

namespace {

using DialogTest = DialogHarness;

// The configurator name written to the configuration, the window title expected for it, and which
// of the two logos should be visible. The cases show that the match is case-sensitive: a
// capitalised variant, an unknown name and an empty one all give the default title and hide both
// logos.
struct BrandingCase {
    const char *configurateur;
    const char *caption;
    bool vestioraShown;
    bool duranelShown;
};

class DialogBrandingTest : public DialogHarness, public testing::WithParamInterface<BrandingCase> {};

TEST_P(DialogBrandingTest, CaptionAndLogoFollowTheConfigurator)
{
    const BrandingCase &c = GetParam();
    writeConfig(config("1", c.configurateur));
    start();
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(child<QLabel>("imgVestiora")->isVisible(), c.vestioraShown);
    EXPECT_EQ(child<QLabel>("imgDuranel")->isVisible(), c.duranelShown);
    EXPECT_TRUE(dialog->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Configurators, DialogBrandingTest,
    testing::Values(BrandingCase{"vestiora", "Veltrano - Configurateur vestiora", true, false},
                    BrandingCase{"duranel", "Veltrano - Configurateur duranel", false, true},
                    BrandingCase{"Vestiora", "Configurateur Valmora", false, false},
                    BrandingCase{"other", "Configurateur Valmora", false, false},
                    BrandingCase{"", "Configurateur Valmora", false, false}),
    [](const testing::TestParamInfo<BrandingCase> &param) {
        // Test names must not be empty, so the empty configurator is named "Empty"; every other
        // case is named after its configurator string.
        return param.param.configurateur[0] == '\0' ? std::string("Empty") : std::string(param.param.configurateur);
    });

TEST_F(DialogTest, VersionLabelReadsModuleVersionAndEndsAtButtonColumn)
{
    writeConfig(config("1", "vestiora"));
    start();
    const auto *label = child<QLabel>("lblVersion");
    // The text does not come from the Version=1 entry written to the configuration.
    EXPECT_EQ(label->text(), QStringLiteral("Version 1.3 du 08/01/2024"));
    // geometry().right() is the last pixel column inside the label, so right() + 1 is its right
    // edge, which must fall at x = 327.
    EXPECT_EQ(label->geometry().right() + 1, 327);
    // The label is at least as wide as its size hint, so its text is not clipped.
    EXPECT_GE(label->width(), label->sizeHint().width());
}

// The desktop's text size, as the user set it: the window grows with its texts, and every
// text stays whole; at the toolkit's default size the dialog is as designed.
struct TextSizeCase {
    // points is the application font size set before the dialog exists; size is the dialog size
    // expected at that font.
    const char *name;
    double points;
    QSize size;
};
// Makes gtest print the case name in failure messages instead of the raw bytes of the struct.
void PrintTo(const TextSizeCase &c, std::ostream *out) { *out << c.name; }

class DialogTextSizeTest : public DialogHarness, public testing::WithParamInterface<TextSizeCase> {
protected:
    void SetUp() override
    {
        DialogHarness::SetUp();
        // The font is set before the base SetUp returns control to the test and before start(), so
        // the dialog is laid out with it.
        previousFont = QApplication::font();
        QFont font = previousFont;
        font.setPointSizeF(GetParam().points);
        QApplication::setFont(font);
    }
    void TearDown() override
    {
        // The base TearDown destroys the dialog first; the font is then restored so the next test
        // starts from the default.
        DialogHarness::TearDown();
        QApplication::setFont(previousFont);
    }
    QFont previousFont;
};

TEST_P(DialogTextSizeTest, EveryTextFitsItsWidget)
{
    writeConfig(config("1", "vestiora"));
    start();
    // From 9 pt to 18 pt the size doubles exactly, from 351×234 to 702×468. At 24 pt the expected
    // size is 790×527, not the 936×624 that a linear scale would give.
    EXPECT_EQ(dialog->size(), GetParam().size);
    const QRect client = dialog->rect();
    for (const char *name : {"lblChiffrage", "lblOu", "lblVersion"}) {
        const auto *label = child<QLabel>(name);
        // The label's width must cover the full advance of its current text, so nothing is elided.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << name;
        EXPECT_GE(label->height(), label->fontMetrics().height()) << name;
        EXPECT_TRUE(client.contains(label->geometry())) << name;
    }
    // The instruction line's longest progress texts fit in it too.
    const auto *line = child<QLabel>("lblChiffrage");
    // Each text is checked against the line's width rather than set on it. The large counts passed
    // to progressText make these the widest texts the line has to hold.
    for (const std::string &text : {form::progressText(form::Step::Devis, 268'435'456, 268'435'456),
                                    form::progressText(form::Step::Document, 4'194'304, 4'194'304),
                                    form::progressText(form::Step::Jeton, 4'194'304, 4'194'304)})
        EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(QString::fromStdString(text))) << text;
    for (const char *name : {"btnDevisRecuperer", "btnAnnulerRecuperation"}) {
        const auto *button = child<QPushButton>(name);
        // The comparison is strict and leaves 8 pixels for the frame: a 100 px button needs text
        // narrower than 92 px.
        EXPECT_LT(button->fontMetrics().horizontalAdvance(button->text()), button->width() - 8) << name;
        EXPECT_TRUE(client.contains(button->geometry())) << name;
    }
    EXPECT_TRUE(client.contains(child<QLabel>("imgVestiora")->geometry()));
    // The "ou" label must not overlap the cancel button at any of the text sizes.
    EXPECT_FALSE(child<QLabel>("lblOu")->geometry().intersects(child<QPushButton>("btnAnnulerRecuperation")->geometry()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DialogTextSizeTest,
                         testing::Values(TextSizeCase{"ToolkitDefault", 9, {351, 234}},
                                         TextSizeCase{"Double", 18, {702, 468}},
                                         TextSizeCase{"Largest", 24, {790, 527}}),
                         [](const testing::TestParamInfo<TextSizeCase> &param) {
                             return std::string(param.param.name);
                         });

// Counts paint events, to tell what the user saw before the activation ran; can also
// swallow them, as a window that never gets drawn.
class PaintCounter : public QObject {
public:
    // Counts every paint event, including the swallowed ones.
    int paints = 0;
    bool swallow = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // All other events go through unfiltered.
        if (event->type() != QEvent::Paint)
            return false;
        ++paints;
        // Returning true stops the dialog from handling the paint, so nothing is drawn.
        return swallow;
    }
};

// The log-in goes before the window, but what went wrong is told over the drawn dialog;
// a configuration that fails its checks sends nothing.
struct EarlyFailureCase {
    const char *name;
    // A null version means no configuration file is written at all.
    const char *version; // nullptr: no configuration file
    // A null script leaves the gateway unscripted.
    const char *script;
    // The expected prefix of the first message.
    const char *message;
    // The number of requests the gateway should have received.
    std::size_t requests;
};
void PrintTo(const EarlyFailureCase &c, std::ostream *out) { *out << c.name; }

class DialogEarlyFailureTest : public DialogHarness, public testing::WithParamInterface<EarlyFailureCase> {};

TEST_P(DialogEarlyFailureTest, IsToldOnceTheDialogHasBeenDrawn)
{
    const EarlyFailureCase &c = GetParam();
    if (c.version != nullptr)
        writeConfig(config(c.version, "vestiora"));
    if (c.script != nullptr)
        gateway.script(c.script);
    PaintCounter counter;
    int paintsBeforeMessage = -1;
    // Runs inside the message handler and keeps the paint count at the moment a message arrives; a
    // count of at least 1 means the dialog had been drawn before it.
    onMessage = [&](const QString &) { paintsBeforeMessage = counter.paints; };
    auto fiche = std::make_unique<TFicheConfigurateurRecupDevis>(endpoint());
    fiche->setFichierTemp(resultPath);
    fiche->setFichierConfig(configPath);
    fiche->startLogIn();
    dialog = std::make_unique<FicheDialog>(std::move(fiche));
    // The filter is installed before show() so the first paint is counted, which is why this test
    // builds the dialog by hand instead of calling start().
    dialog->installEventFilter(&counter);
    dialog->show();
    ASSERT_TRUE(waitFor([&] { return !messages.isEmpty(); }));
    EXPECT_TRUE(messages.front().startsWith(QString::fromUtf8(c.message))) << messages.front().toStdString();
    EXPECT_GE(paintsBeforeMessage, 1);
    // The two configuration failures send no request, while the token error sends exactly one.
    EXPECT_EQ(gateway.requests().size(), c.requests);
    EXPECT_TRUE(browserUrls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Starts, DialogEarlyFailureTest,
    testing::Values(EarlyFailureCase{"NoConfiguration", nullptr, nullptr, "Le configurateur Valmora n'est pas configuré.", 0},
                    EarlyFailureCase{"OtherVersion", "2", nullptr, "Votre Configurateur vestiora est en Version 1", 0},
                    EarlyFailureCase{"TokenError", "1", R"({"/index.php/Services/jeton": [{"status": 500}]})",
                                     "Le serveur 127.0.0.1 a répondu : HTTP/1.1 500", 1}),
    [](const testing::TestParamInfo<EarlyFailureCase> &param) { return std::string(param.param.name); });

TEST_F(DialogTest, ActivationRunsEvenWhenNothingIsDrawn)
{
    writeConfig(config("2", "vestiora"));
    PaintCounter counter;
    counter.swallow = true;
    // This dialog is built straight from the endpoint, without startLogIn. With Version=2 the
    // configuration check fails, so a message is expected even though every paint is swallowed.
    dialog = std::make_unique<FicheDialog>(endpoint());
    dialog->installEventFilter(&counter);
    dialog->fiche().setFichierTemp(resultPath);
    dialog->fiche().setFichierConfig(configPath);
    dialog->show();
    // Only 3 s here, against the default 5 s.
    EXPECT_TRUE(waitFor([&] { return !messages.isEmpty(); }, 3000));
}

// "Annuler" and the close box end the event loop and leave the result file as it was.
class DialogClosingTest : public DialogHarness, public testing::WithParamInterface<const char *> {};

TEST_P(DialogClosingTest, EndsTheLoopWithoutTouchingTheResultFile)
{
    const std::string earlier = "<?xml version=\"1.0\"?>\r\n<Configurateur/>\r\n\r\n";
    test_support::writeFile(resultPath, earlier);
    // The timestamp is taken so the test can also tell a rewrite with identical content apart from
    // no write at all.
    const auto before = std::filesystem::last_write_time(resultPath);
    writeConfig(config("1", "duranel"));
    start();
    const std::string how = GetParam();
    // A zero-delay timer only fires once QApplication::exec() below is running, so the click or
    // close happens inside that event loop.
    QTimer::singleShot(0, dialog.get(), [&] {
        if (how == "Annuler")
            QTest::mouseClick(child<QPushButton>("btnAnnulerRecuperation"), Qt::LeftButton);
        else
            dialog->close();
    });
    // If the dialog never ends the loop, the watchdog quits it after 5 s and records the timeout
    // as a failure.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        QApplication::quit();
    });
    watchdog.start(5000);
    // Returns only when something quits the application loop; for the test to pass, closing the
    // dialog must do it.
    QApplication::exec();
    EXPECT_FALSE(timedOut);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(test_support::readFile(resultPath), earlier);
    EXPECT_EQ(std::filesystem::last_write_time(resultPath), before);
    EXPECT_TRUE(messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ways, DialogClosingTest, testing::Values("Annuler", "CloseBox"));

TEST_F(DialogTest, EscapeDoesNotCloseTheDialog)
{
    writeConfig(config("1", "vestiora"));
    start();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    processEventsFor(20);
    // Escape reached the dialog but left it open.
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(DialogTest, TabGoesFromRecupererToAnnulerAndEnterActsOnTheFocusedButton)
{
    writeConfig(config("1", "vestiora"));
    start();
    auto *recuperer = child<QPushButton>("btnDevisRecuperer");
    auto *annuler = child<QPushButton>("btnAnnulerRecuperation");
    // Walks the focus chain, skipping widgets without tab focus; the loop also stops if it wraps
    // back to Récupérer.
    QWidget *next = recuperer->nextInFocusChain();
    while (next != recuperer && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    EXPECT_EQ(next, annuler);

    // The retrieval fails, so the dialog stays open after Récupérer acts.
    gateway.script(R"({"/recuperation": [{"status": 503}]})");
    int recupererClicks = 0;
    QObject::connect(recuperer, &QPushButton::clicked, [&] { ++recupererClicks; });
    recuperer->setFocus();
    // Return is sent to the dialog, but it must act on the focused button.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_EQ(recupererClicks, 1);
    EXPECT_TRUE(dialog->isVisible());
    // The failed retrieval is reported exactly once, and its message carries the status.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().contains(QStringLiteral("503")));

    annuler->setFocus();
    // With Annuler focused, Return closes the dialog and does not click Récupérer again.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_EQ(recupererClicks, 1);
    EXPECT_FALSE(dialog->isVisible());
}

// Back from the browser the user presses Enter: « Récupérer le devis » has the focus again
// once the log-in has ended, and again after a retrieval that failed.
TEST_F(DialogTest, EnterRetrievesAfterTheLogInAndAfterAFailedRetrieval)
{
    writeConfig(config("1", "vestiora"));
    start();
    // The browser hand-off is waited for before the focus is checked.
    ASSERT_TRUE(waitFor([&] { return !browserUrls.empty(); }));
    auto *recuperer = child<QPushButton>("btnDevisRecuperer");
    EXPECT_EQ(dialog->focusWidget(), recuperer);

    // The first retrieval is answered with 503 and the second with a document, as the two key
    // presses below expect.
    gateway.script(R"({"/recuperation": [{"status": 503}, {"body": "<Configurateur><Project/></Configurateur>"}]})");
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().contains(QStringLiteral("503")));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->focusWidget(), recuperer);

    QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    // The successful retrieval adds no message.
    EXPECT_EQ(messages.size(), 1) << messages.join(" | ").toStdString();
    EXPECT_FALSE(dialog->isVisible());
    // A successful retrieval writes the result file.
    EXPECT_TRUE(std::filesystem::exists(resultPath));
}

TEST_F(DialogTest, ShownLogoCarriesTheBrandAndTheHiddenOneNoName)
{
    writeConfig(config("1", "duranel"));
    start();
    // Only the visible logo carries an accessible name; the hidden one has an empty name.
    EXPECT_EQ(child<QLabel>("imgDuranel")->accessibleName(), QStringLiteral("Duranel"));
    EXPECT_TRUE(child<QLabel>("imgVestiora")->accessibleName().isEmpty());
    EXPECT_FALSE(child<QLabel>("imgVestiora")->isVisible());
    EXPECT_EQ(child<QPushButton>("btnDevisRecuperer")->text(), QStringLiteral("Récupérer le devis"));
}

// A dark desktop: the window takes its colours, every text stays readable, and the logos,
// drawn for white, keep a white plate. A light one keeps the described white.
TEST_F(DialogTest, ColoursFollowADarkDesktopAndStayReadable)
{
    const QPalette previous = QApplication::palette();
    QPalette dark = previous;
    // Dark window and button colours with light texts, set before start() so the dialog is built
    // under them.
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::WindowText, QColor(224, 224, 224));
    dark.setColor(QPalette::Button, QColor(60, 60, 60));
    dark.setColor(QPalette::ButtonText, QColor(224, 224, 224));
    QApplication::setPalette(dark);
    writeConfig(config("1", "vestiora"));
    start();
    const auto contrast = [](const QColor &a, const QColor &b) {
        return form::contrastRatio({a.red(), a.green(), a.blue()}, {b.red(), b.green(), b.blue()});
    };
    EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(45, 45, 45));
    for (const char *name : {"lblChiffrage", "lblOu", "lblVersion"}) {
        const auto *label = child<QLabel>(name);
        // 4.5:1 is the common minimum contrast ratio for normal-sized text.
        EXPECT_GE(contrast(label->palette().color(label->foregroundRole()), dialog->palette().color(QPalette::Window)),
                  4.5)
            << name;
    }
    const auto *logo = child<QLabel>("imgVestiora");
    // The logo fills its own background with white while the window around it is dark.
    EXPECT_TRUE(logo->autoFillBackground());
    EXPECT_EQ(logo->palette().color(QPalette::Window), QColor(Qt::white));

    // Back to a light desktop while the window is open: the described white again.
    QApplication::setPalette(previous);
    // Lets the palette change reach the open dialog before it is checked.
    processEventsFor(20);
    EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(dialog->palette().color(QPalette::WindowText), QColor(Qt::black));
    // On a light desktop the logo no longer fills its own background.
    EXPECT_FALSE(logo->autoFillBackground());
}

TEST_F(DialogTest, DuringARequestTheWindowWaitsAndItsCloseBoxStopsIt)
{
    // The token request is kept open, so the log-in is still waiting when the timer fires.
    gateway.script(R"({"/index.php/Services/jeton": [{"hang": 20}]})");
    writeConfig(config("1", "vestiora"));
    // The request runs in the dialog's own event loop: the user acts from a timer.
    QElapsedTimer sinceClose;
    bool acted = false;
    // The timer is set before start() because the request runs in the loop that start() enters; it
    // fires at 900 ms, while the request is still waiting.
    QTimer::singleShot(900, [&] {
        acted = true;
        EXPECT_EQ(gateway.requests().size(), 1U);
        EXPECT_FALSE(child<QPushButton>("btnDevisRecuperer")->isEnabled());
        // The dialog shows a wait cursor, but the cancel button keeps an arrow because it can
        // still act.
        EXPECT_EQ(dialog->cursor().shape(), Qt::WaitCursor);
        EXPECT_EQ(child<QPushButton>("btnAnnulerRecuperation")->cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(child<QLabel>("lblChiffrage")->text(), QStringLiteral("Connexion à la passerelle…"));
        // The line is a live region: what it says is spoken without the focus moving.
        const QAccessibleInterface *line = QAccessible::queryAccessibleInterface(child<QLabel>("lblChiffrage"));
        EXPECT_EQ(line->role(), QAccessible::Notification);
        EXPECT_EQ(line->text(QAccessible::Name), QStringLiteral("Connexion à la passerelle…"));
        sinceClose.start();
        dialog->close();
        // close() only asks the request to stop; the dialog hides once it has.
        EXPECT_TRUE(dialog->isVisible()) << "the dialog closes once the request has stopped";
    });
    start();
    ASSERT_TRUE(waitFor([&] { return acted && !dialog->isVisible(); }, 5000));
    // The dialog must be gone within 500 ms of close(), so the request is cut short rather than
    // waited out.
    EXPECT_LT(sinceClose.elapsed(), 500);
    // Stopping the request this way is not reported to the user, and no browser is opened.
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    EXPECT_TRUE(browserUrls.empty());
}

} // namespace
