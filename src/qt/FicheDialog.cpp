#include "qt/FicheDialog.h"
#include "ui_FicheDialog.h"

#include "form/appearance.h"
#include "qt/browser.h"
#include "qt/fonts.h"
#include "qt/live_region.h"
#include "qt/message_box.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPalette>
#include <QPixmap>
#include <QShowEvent>
#include <QTimer>

#include <thread>

// The logos live in a static library: their resources must be registered by hand.
static void initLogoResources() { Q_INIT_RESOURCE(logos); }

namespace {

constexpr int kClientWidth = 351;
constexpr int kClientHeight = 234;
// The instruction line keeps this width whatever it says, so the layout never moves:
// from its left edge to the right edge of the buttons.
constexpr int kInstructionWidth = 327 - 22;
// Qt's general font size where the desktop sets none: the dialog's texts were sized beside it.
constexpr double kToolkitDefaultPoints = 9.0;

int scaled(int value, double scale) { return qRound(value * scale); }

QRect scaled(const QRect &rect, double scale)
{
    return {scaled(rect.x(), scale), scaled(rect.y(), scale), scaled(rect.width(), scale),
            scaled(rect.height(), scale)};
}

form::Rgb rgbOf(const QColor &colour) { return {colour.red(), colour.green(), colour.blue()}; }

QColor colourOf(form::Rgb colour) { return {colour.red, colour.green, colour.blue}; }

} // namespace

FicheDialog::FicheDialog(GatewayEndpoint endpoint, QWidget *parent)
    : FicheDialog(std::make_unique<TFicheConfigurateurRecupDevis>(std::move(endpoint)), parent)
{
}

FicheDialog::FicheDialog(std::unique_ptr<TFicheConfigurateurRecupDevis> fiche, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::FicheDialog>())
    , fiche_(std::move(fiche))
{
    initLogoResources();
    ui->setupUi(this);

    // Fixed dialog frame with a close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        designedGeometry_.emplace_back(child, child->geometry());

    ui->lblVersion->setText(QStringLiteral("Version ") + QString::fromUtf8(valmora::VersionModule)
                            + QStringLiteral(".3 du 08/01/2024"));
    instructionText_ = ui->lblChiffrage->text();
    platform::makeLiveRegion(ui->lblChiffrage);
    followUserSettings();
    // "Annuler" stays a pointer while the rest of the dialog waits.
    ui->btnAnnulerRecuperation->setCursor(Qt::ArrowCursor);

    fiche_->setView(*this);
    connect(ui->btnDevisRecuperer, &QPushButton::clicked, this, [this] { fiche_->btnDevisRecupererClick(); });
    connect(ui->btnAnnulerRecuperation, &QPushButton::clicked, this,
            [this] { fiche_->btnAnnulerRecuperationClick(); });
}

FicheDialog::~FicheDialog() = default;

// The described look, unless the user chose larger texts or the system's colours: then the
// whole layout grows with the texts, and the window takes the system's colours.
void FicheDialog::followUserSettings()
{
    scale_ = form::textScale(QApplication::font().pointSizeF(), kToolkitDefaultPoints);
    setFixedSize(scaled(kClientWidth, scale_), scaled(kClientHeight, scale_));
    for (const auto &[widget, rect] : designedGeometry_)
        widget->setGeometry(scaled(rect, scale_));
    setFont(platform::dialogFont(scale_));
    ui->lblChiffrage->setFont(platform::captionFont(scale_));
    placeLabels();
    followUserColours();
    if (logo_ != form::Logo::None)
        showLogo();
}

void FicheDialog::followUserColours()
{
    const QPalette system = QApplication::palette();
    const form::Colours colours = form::windowColours(false, rgbOf(system.color(QPalette::Window)),
                                                      rgbOf(system.color(QPalette::WindowText)));
    QPalette pal = system;
    pal.setColor(QPalette::Window, colourOf(colours.window));
    pal.setColor(QPalette::WindowText, colourOf(colours.text));
    setPalette(pal);
    // The logos are drawn for white: on a dark window they keep a white plate of their own.
    for (QLabel *logo : {ui->imgVestiora, ui->imgDuranel}) {
        QPalette plate = logo->palette();
        plate.setColor(QPalette::Window, Qt::white);
        logo->setPalette(plate);
        logo->setAutoFillBackground(colours.logoPlate);
    }
}

// Labels size themselves to their text: the left edge stays, except for the version
// label, whose right edge stays at the button column.
void FicheDialog::placeLabels()
{
    const QPoint topLeft = ui->lblOu->pos();
    ui->lblOu->adjustSize();
    ui->lblOu->move(topLeft);
    ui->lblChiffrage->setFixedWidth(scaled(kInstructionWidth, scale_));
    ui->lblChiffrage->setFixedHeight(ui->lblChiffrage->sizeHint().height());
    const int right = ui->lblVersion->geometry().right();
    ui->lblVersion->adjustSize();
    ui->lblVersion->move(right - ui->lblVersion->width() + 1, ui->lblVersion->y());
}

bool FicheDialog::event(QEvent *event)
{
    // Back from the browser, or the pointer on its way to a button.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Enter)
        fiche_->userReturned();
    // The user changed the desktop's colours or text size while the window is open.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ApplicationFontChange) {
        const bool handled = QDialog::event(event);
        followUserSettings();
        return handled;
    }
    return QDialog::event(event);
}

void FicheDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Should no paint come (a hidden or minimised start), the sequence runs anyway.
    QTimer::singleShot(500, this, &FicheDialog::scheduleActivation);
}

void FicheDialog::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    // The window is drawn before the token request starts.
    scheduleActivation();
}

void FicheDialog::scheduleActivation()
{
    if (activationScheduled_)
        return;
    activationScheduled_ = true;
    QTimer::singleShot(0, this, [this] { fiche_->FormActivate(); });
}

void FicheDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape does nothing: only "Annuler" and the close box close the dialog.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FicheDialog::closeEvent(QCloseEvent *event)
{
    if (!fiche_->closeRequested()) {
        event->ignore(); // the request stops first, then the dialog closes
        return;
    }
    QDialog::closeEvent(event);
}

void FicheDialog::setCaptionAndLogo(const std::string &caption, form::Logo logo)
{
    setWindowTitle(QString::fromStdString(caption));
    logo_ = logo;
    showLogo();
}

void FicheDialog::showLogo()
{
    const bool vestiora = logo_ == form::Logo::Vestiora;
    QLabel *label = vestiora ? ui->imgVestiora : ui->imgDuranel;
    // Loaded only when shown: reading a picture costs the first paint a few milliseconds.
    QPixmap picture(QStringLiteral(":/logos/") + (vestiora ? QStringLiteral("vestiora") : QStringLiteral("duranel"))
                    + QStringLiteral(".png"));
    if (scale_ != 1.0 && !label->hasScaledContents())
        picture = picture.scaled(picture.size() * scale_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    label->setPixmap(picture);
    // A screen reader names the brand; the hidden logo has no name and is not shown to it.
    label->setAccessibleName(QString::fromUtf8(form::brandName(logo_)));
    label->setVisible(true);
}

void FicheDialog::showMessage(const std::string &text)
{
    platform::showMessage(QString::fromStdString(text), this);
}

bool FicheDialog::openInBrowser(const std::string &url)
{
    return platform::openInBrowser(url);
}

void FicheDialog::setProgressText(const std::string &text)
{
    ui->lblChiffrage->setText(text.empty() ? instructionText_ : QString::fromStdString(text));
}

void FicheDialog::announceInstructionLine()
{
    platform::announce(ui->lblChiffrage);
}

void FicheDialog::setRetrievalEnabled(bool enabled)
{
    QPushButton *recuperer = ui->btnDevisRecuperer;
    if (!enabled) {
        // Qt hands the focus of a disabled button on to the next one, « Annuler ».
        focusLent_ = focusLent_ || focusWidget() == recuperer;
        recuperer->setEnabled(false);
        return;
    }
    recuperer->setEnabled(true);
    if (focusLent_ && focusWidget() == ui->btnAnnulerRecuperation)
        recuperer->setFocus(Qt::OtherFocusReason);
    focusLent_ = false;
}

void FicheDialog::setBusy(bool busy)
{
    if (busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void FicheDialog::closeWindow()
{
    close();
}

void FicheDialog::runInBackground(const std::function<void()> &work, const std::function<void()> &tick)
{
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(250);
    connect(&timer, &QTimer::timeout, this, [&tick] { tick(); });
    timer.start();
    // The worker only posts the end of the wait to this thread; it touches no widget.
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}
