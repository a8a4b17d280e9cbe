#pragma once

#include "ui/FolderChooser.h"

#include <QQuickWindow>
#include <functional>

class QQmlApplicationEngine;

namespace Orvane {

class InstallationMove;

// The settings dialog: the QML page /qml/ui/CommonSettings.qml in a window of
// its own. The page's choices are bound to the properties of LauncherSettings
// (the context property "launcherSettings"), which stores and announces them;
// the launcher applies them by connecting to LauncherSettings, not to this
// window. The page's buttons report to the slots below.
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

    // Shows the installed launcher and game versions of the configuration.
    void showVersions();

signals:
    void changeInstallDir(QString dir);
    void launcherVersionUpdateButtonClicked();
    void gameVersionUpdateButtonClicked();
    void verifyGameFilesButtonClicked();

public slots:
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
    // The choices made are in the launcher's log.
    void logChoices();
    QStringList foldersToMove(const QString &installDir) const;
    void onMoveProgress(qint64 done, qint64 total);
    void onMoveFinished(int outcome, const QString &message);
    void showMoveStatus(const QString &text, bool running);
    // Refuses (with a box) what must not run while the installation moves.
    bool refuseWhileMoving();
    void showVerifyStatus(const QString &text, bool running);
    Q_SLOT void onPageButtonClicked();

    QQmlApplicationEngine *engine = nullptr;
    FolderChooser m_chooseFolder;
    std::function<bool()> m_installationBusy;
    InstallationMove *m_move = nullptr;
};

} // namespace Orvane
