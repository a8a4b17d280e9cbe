#pragma once

#include "ui/FolderChooser.h"

#include <QQuickWindow>
#include <functional>

class QQmlApplicationEngine;

namespace Orvane {

class InstallationMove;

// The settings dialog: the QML page /qml/ui/CommonSettings.qml in a window of
// its own. The page's controls report to the slots below; every choice is
// stored in the configuration (LauncherSettings) and announced by a signal so
// that the launcher applies it at once.
class CommonSettingsWindow : public QQuickWindow
{
    Q_OBJECT
public:
    explicit CommonSettingsWindow(QWindow *parent = nullptr);
    ~CommonSettingsWindow() override;

    // The page's root item (null when the page failed to load) and a lookup
    // of its items by object name.
    QObject *rootObject() const;
    QObject *findPageItem(const QString &objectName) const;

    void setFolderChooser(FolderChooser chooser);
    // Answers whether the game folder is in use (download, unpacking, game
    // running); a move is refused meanwhile.
    void setInstallationBusyCheck(std::function<bool()> busy);
    // The move of the installation started by "更改安装位置" (its progress and
    // end are shown on the page).
    InstallationMove *installationMove() const;

    // Shows the stored choices, the current installation folder and the versions.
    void refreshFromSettings();
    // Shows the installed launcher and game versions of the configuration.
    void showVersions();

signals:
    void changeInstallDir(QString dir);
    void updateLauncher();
    void updateGame();
    void autoStartCheckBoxChanged(bool checked);
    void showLauncherOnExitCheckBoxChanged(bool checked);
    void closeSettingsComboBoxChanged(int index);
    void downloadSpeedLimitSliderChanged(int value);
    void installLocationButtonClicked();
    void launcherVersionUpdateButtonClicked();
    void gameVersionUpdateButtonClicked();
    void verifyGameFilesButtonClicked();

public slots:
    void onAutoStartChanged(bool checked);
    void onShowLauncherOnExitChanged(bool checked);
    void onCloseSettingsComboBoxChanged(bool checked);
    void onDownloadSpeedLimitSliderChanged(int index);
    void onDownloadSpeedLimitTextInputChanged(int index);
    void onInstallLocationButtonClicked();
    void initConnections();
    // What the game file check and repair is doing, below its button, which
    // reads "取消校验" while it runs.
    void onVerifyProgress(int stage, qint64 done, qint64 total);
    void onVerifyFinished(int found, int fixed);
    void onVerifyCancelled();
    // The check could not start: `code` is what VerifyGameFiles() answered.
    void onVerifyUnavailable(int code);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void loadPage();
    QStringList foldersToMove(const QString &installDir) const;
    void onMoveProgress(qint64 done, qint64 total);
    void onMoveFinished(int outcome, const QString &message);
    void showMoveStatus(const QString &text, bool running);
    // Refuses (with a box) what must not run while the installation moves.
    bool refuseWhileMoving();
    void showVerifyStatus(const QString &text, bool running);
    Q_SLOT void onPageButtonClicked();

    bool autoStart = false;
    QQmlApplicationEngine *engine = nullptr;
    FolderChooser m_chooseFolder;
    std::function<bool()> m_installationBusy;
    InstallationMove *m_move = nullptr;
    bool m_showingStored = false;
};

} // namespace Orvane
