#pragma once

#include "form/FicheView.h"
#include "form/TFicheConfigurateurRecupDevis.h"

#include <QDialog>
#include <QRect>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

QT_BEGIN_NAMESPACE
namespace Ui {
class FicheDialog;
}
QT_END_NAMESPACE

// The retrieval dialog on Qt: the view of the form logic, which it owns.
class FicheDialog : public QDialog, public form::FicheView {
    Q_OBJECT

public:
    explicit FicheDialog(GatewayEndpoint endpoint = {}, QWidget *parent = nullptr);
    // The form made by the entry point, its log-in perhaps already under way.
    explicit FicheDialog(std::unique_ptr<TFicheConfigurateurRecupDevis> fiche, QWidget *parent = nullptr);
    ~FicheDialog() override;

    [[nodiscard]] TFicheConfigurateurRecupDevis &fiche() { return *fiche_; }

    void setCaptionAndLogo(const std::string &caption, form::Logo logo) override;
    void showMessage(const std::string &text) override;
    [[nodiscard]] bool openInBrowser(const std::string &url) override;
    void setProgressText(const std::string &text) override;
    void announceInstructionLine() override;
    void setRetrievalEnabled(bool enabled) override;
    void setBusy(bool busy) override;
    void closeWindow() override;
    void runInBackground(const std::function<void()> &work, const std::function<void()> &tick) override;

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void scheduleActivation();
    void followUserSettings();
    void followUserColours();
    void placeLabels();
    void showLogo();

    std::unique_ptr<Ui::FicheDialog> ui;
    std::unique_ptr<TFicheConfigurateurRecupDevis> fiche_;
    std::vector<std::pair<QWidget *, QRect>> designedGeometry_; // as laid out at 96 dpi
    double scale_ = 1.0; // the user's text size over the designed one
    form::Logo logo_ = form::Logo::None;
    QString instructionText_;
    bool focusLent_ = false; // « Récupérer le devis » handed its focus on while disabled
    bool activationScheduled_ = false;
};
