#pragma once

#include "presentation/ProgressPresentation.h"
#include "presentation/StatusPresentation.h"
#include "reporting/LauncherTypes.h"
#include "ui/FolderChooser.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QUrl>
#include <memory>

class QPropertyAnimation;

namespace Ui {
class OrvaneLauncherClass;
}

namespace Orvane {

class CommonSettingsWindow;
class GameInstaller;
class UiWebEnginePage;

// Keeps the main window's widgets in step with the game installer: renders
// what StatusPresentation and ProgressPresentation decide, owns the news page
// and the settings window, and turns clicks on the main button and on the
// installation folder button into signals for the main window.
class UIController : public QObject
{
    Q_OBJECT
public:
    // Shows its initialising look until the installer announces the first
    // status.
    UIController(Ui::OrvaneLauncherClass &form, GameInstaller *installer, QObject *parent = nullptr);
    ~UIController() override;

    CommonSettingsWindow *settingsWindow() const;
    UiWebEnginePage *webPage() const;
    void setFolderChooser(FolderChooser chooser);
    // The news page once the publisher can be reached again: loaded when it
    // was never loaded or its last load failed; a page on show stays.
    void reloadNews();

    // A check of the game files was asked for: the window shows it at once,
    // also while the installer still fetches what the check needs. Not
    // started after all: the window shows the status alone again.
    void onRepairRequested();
    void onRepairNotStarted();
    bool repairRunning() const;

signals:
    void clickShowButton(GameStatus status);
    void installDirChange(QString dir);

public slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onExtractProgress(int progress);
    void onGameStatusChange(GameStatus status);
    void onClickShowButton();
    void onClickInstallDirButton();
    void onChangedGUI();
    void onShowCommonSettingsWindow();
    void onWebEngineLoadStarted();
    void onWebEngineLoadFinished(bool ok);
    void onVerifyProgress(int stage, qint64 done, qint64 total);
    void onVerifyFinished(int found, int fixed);
    void onVerifyCancelled();

private:
    // Shows the last status with the repair over it.
    void refreshLook();
    void applyLook(const StatusPresentation::Look &look);
    void setUpPressAnimation();
    QUrl pageAddress() const;
    void showSpeed(const ProgressPresentation::View &view);

    GameInstaller *installer;
    Ui::OrvaneLauncherClass &ui;
    ProgressPresentation progress;
    QElapsedTimer m_clock; // when the progress reports are heard
    UiWebEnginePage *page = nullptr;
    std::unique_ptr<CommonSettingsWindow> settings;
    QPropertyAnimation *pressAnimation = nullptr;
    FolderChooser m_chooseFolder;
    // -1 until the installer announces the first status.
    int m_status = -1;
    StatusPresentation::Repair m_repair;
    bool m_newsShown = false;
    bool m_newsLoading = false;
};

} // namespace Orvane
