#include "ui/CommonSettingsWindow.h"

#include "config/LauncherConfigurator.h"
#include "config/LauncherSettings.h"
#include "installer/InstallationMove.h"
#include "platform/Constants.h"
#include "platform/OwnedFolder.h"
#include "platform/Utils.h"
#include "presentation/ProgressPresentation.h"
#include "presentation/StatusPresentation.h"
#include "reporting/Dialogs.h"
#include "reporting/LauncherTypes.h"
#include "ui/LauncherResources.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>

#include <algorithm>

namespace Orvane {

namespace {

QObject *findByName(QObject *object, const QString &name)
{
    if (!object)
        return nullptr;
    if (object->objectName() == name)
        return object;
    for (QObject *child : object->children()) {
        if (QObject *found = findByName(child, name))
            return found;
    }
    return nullptr;
}

const QString kHint = QStringLiteral("提示");
const QString kPackageFolderName = QStringLiteral("temp");

} // namespace

CommonSettingsWindow::CommonSettingsWindow(QWindow *parent)
    : QQuickWindow(parent)
    , engine(new QQmlApplicationEngine)
    , m_chooseFolder(systemFolderChooser())
    , m_move(new InstallationMove(this))
{
    connect(m_move, &InstallationMove::progress, this, &CommonSettingsWindow::onMoveProgress, Qt::QueuedConnection);
    connect(m_move, &InstallationMove::finished, this,
            [this](InstallationMove::Outcome outcome, const QString &message) { onMoveFinished(outcome, message); });
    setTitle(QStringLiteral("设置"));
    resize(800, 600);
    logChoices();
    loadPage();
}

CommonSettingsWindow::~CommonSettingsWindow()
{
    delete engine;
}

void CommonSettingsWindow::loadPage()
{
    ensureLauncherResources();
    // The page shows the stored choices through its bindings and stores only
    // what the player changes: opening the settings stores and logs nothing.
    engine->rootContext()->setContextProperty(QStringLiteral("launcherSettings"), LauncherSettings::instance());
    engine->load(QUrl(QStringLiteral("qrc:/qml/ui/CommonSettings.qml")));
    auto *root = qobject_cast<QQuickItem *>(rootObject());
    if (!root) {
        qWarning() << "settings page not loaded";
        return;
    }
    root->setParentItem(contentItem());
    showVersions();
    initConnections();
}

QObject *CommonSettingsWindow::rootObject() const
{
    const QList<QObject *> roots = engine->rootObjects();
    return roots.isEmpty() ? nullptr : roots.first();
}

QObject *CommonSettingsWindow::findPageItem(const QString &objectName) const
{
    return findByName(rootObject(), objectName);
}

void CommonSettingsWindow::setFolderChooser(FolderChooser chooser)
{
    m_chooseFolder = std::move(chooser);
}

void CommonSettingsWindow::setInstallationBusyCheck(std::function<bool()> busy)
{
    m_installationBusy = std::move(busy);
}

InstallationMove *CommonSettingsWindow::installationMove() const
{
    return m_move;
}

void CommonSettingsWindow::showVersions()
{
    const LauncherConfigurator *config = LauncherConfigurator::instance();
    if (QObject *label = findPageItem(QStringLiteral("launcherVersionLabel")))
        label->setProperty("text", StatusPresentation::launcherVersionText(config->currentLauncherVersion()));
    if (QObject *label = findPageItem(QStringLiteral("gameVersionLabel")))
        label->setProperty("text", StatusPresentation::gameVersionText(config->currentGameVersion()));
}

void CommonSettingsWindow::showEvent(QShowEvent *event)
{
    showVersions();
    QQuickWindow::showEvent(event);
}

void CommonSettingsWindow::initConnections()
{
    QObject *root = rootObject();
    if (QObject *installButton = findByName(root, QStringLiteral("installLocationButton")))
        connect(installButton, SIGNAL(clicked()), this, SLOT(onInstallLocationButtonClicked()));
    // The version buttons are answered by the main window, which owns the
    // version checks, the check of the game files too (it owns the installer).
    for (const char *name : {"launcherVersionUpdateButton", "gameVersionUpdateButton", "verifyGameFilesButton"}) {
        if (QObject *button = findByName(root, QString::fromLatin1(name)))
            connect(button, SIGNAL(clicked()), this, SLOT(onPageButtonClicked()));
    }
}

void CommonSettingsWindow::onPageButtonClicked()
{
    // None of them may start while the game folder moves: an update or a
    // repair writes into it, a launcher update ends the launcher.
    if (!sender() || refuseWhileMoving())
        return;
    const QString name = sender()->objectName();
    if (name == QLatin1String("launcherVersionUpdateButton"))
        emit launcherVersionUpdateButtonClicked();
    else if (name == QLatin1String("gameVersionUpdateButton"))
        emit gameVersionUpdateButtonClicked();
    else if (name == QLatin1String("verifyGameFilesButton"))
        emit verifyGameFilesButtonClicked();
}

void CommonSettingsWindow::onVerifyProgress(int stage, qint64 done, qint64 total)
{
    const ProgressPresentation::View view = ProgressPresentation::repairProgress(stage, done, total);
    if (view.percent >= 0)
        showVerifyStatus(view.storeText, true);
}

void CommonSettingsWindow::onVerifyFinished(int found, int fixed)
{
    if (found == 0)
        showVerifyStatus(QStringLiteral("游戏文件完好，未发现问题"), false);
    else if (fixed == found)
        showVerifyStatus(QStringLiteral("发现 %1 个文件损坏或缺失，已全部修复").arg(found), false);
    else
        showVerifyStatus(
            QStringLiteral("发现 %1 个文件损坏或缺失，已修复 %2 个，请稍后重试或重新下载游戏").arg(found).arg(fixed),
            false);
}

void CommonSettingsWindow::onVerifyCancelled()
{
    showVerifyStatus(QStringLiteral("游戏文件校验已取消"), false);
}

void CommonSettingsWindow::onVerifyUnavailable(int code)
{
    showVerifyStatus(code == NotAvailable ? QStringLiteral("游戏安装完成且未运行时才能校验游戏文件")
                                          : QStringLiteral("无法获取游戏文件清单，请稍后重试"),
                     false);
}

void CommonSettingsWindow::showVerifyStatus(const QString &text, bool running)
{
    if (QObject *label = findPageItem(QStringLiteral("verifyGameFilesLabel")))
        label->setProperty("verifyStatus", text);
    // While the check runs the same button stops it; the main window tells
    // the two apart by asking the installer.
    if (QObject *button = findPageItem(QStringLiteral("verifyGameFilesButton")))
        button->setProperty("text", running ? QStringLiteral("取消校验") : QStringLiteral("校验游戏文件"));
}

void CommonSettingsWindow::logChoices()
{
    LauncherSettings *settings = LauncherSettings::instance();
    connect(settings, &LauncherSettings::showLauncherOnGameExitChanged, this,
            [](bool show) { qDebug() << (show ? "显示启动器设置" : "显示启动器设置 关闭"); });
    connect(settings, &LauncherSettings::closeToTrayChanged, this,
            [](bool toTray) { qDebug() << (toTray ? "隐藏到系统托盘设置" : "隐藏到系统托盘设置 关闭"); });
    connect(settings, &LauncherSettings::downloadSpeedLimitKbChanged, this,
            [](int kilobytesPerSecond) { qDebug() << "下载限速设置 Slider ： " << kilobytesPerSecond; });
}

bool CommonSettingsWindow::refuseWhileMoving()
{
    if (!m_move->isRunning())
        return false;
    Dialogs::information(kHint, QStringLiteral("正在迁移游戏，请等待迁移完成"));
    return true;
}

void CommonSettingsWindow::onInstallLocationButtonClicked()
{
    if (refuseWhileMoving())
        return;
    const QString current = LauncherConfigurator::instance()->value(kGameInstallDirKey);
    if (m_installationBusy && m_installationBusy()) {
        Dialogs::information(kHint, QStringLiteral("下载、解压或游戏运行期间无法更改安装位置"));
        return;
    }
    const QString chosen = m_chooseFolder(nullptr, QStringLiteral("选择安装位置"), current);
    if (chosen.isEmpty() || QDir::cleanPath(chosen) == QDir::cleanPath(current))
        return;
    // The dialog is modal: a second click may have started a move meanwhile.
    if (refuseWhileMoving())
        return;

    showMoveStatus(QStringLiteral("正在迁移游戏文件..."), true);
    // The configuration names the new folder only once the game is whole
    // there, and before anything of the old folder is deleted.
    m_move->start(current, chosen, foldersToMove(current), [this, chosen] {
        LauncherConfigurator *config = LauncherConfigurator::instance();
        config->setValue(kGameInstallDirKey, chosen);
        // On disk before the old copy is deleted: a launcher ended meanwhile
        // must find the game where the configuration says.
        config->waitForPendingSaves();
        emit changeInstallDir(chosen);
    });
}

QStringList CommonSettingsWindow::foldersToMove(const QString &installDir) const
{
    // Only the launcher's own folders move: the default installation folder
    // is the launcher's directory, and nothing else of it may go along. The
    // package folder goes only when it carries the launcher's mark; a "temp"
    // of the player's stays where it is, with all of it.
    QStringList folders{kGameFolderName};
    const QString packages = OwnedFolder::placeFor(installDir, kPackageFolderName);
    if (!packages.isEmpty() && OwnedFolder::isOwned(packages))
        folders << QFileInfo(packages).fileName();
    return folders;
}

void CommonSettingsWindow::onMoveProgress(qint64 done, qint64 total)
{
    if (!m_move->isRunning() || total <= 0)
        return;
    const int percent = int(qBound<qint64>(0, done * 100 / total, 100));
    showMoveStatus(QStringLiteral("正在迁移游戏文件 %1%").arg(percent), true);
}

void CommonSettingsWindow::onMoveFinished(int outcome, const QString &message)
{
    switch (outcome) {
    case InstallationMove::Moved:
        showMoveStatus(QStringLiteral("游戏已迁移到新位置"), false);
        if (!message.isEmpty())
            Dialogs::warning(kHint, message);
        return;
    case InstallationMove::NoSpace: qDebug() << "磁盘空间不足"; break;
    default: qDebug() << "迁移目录失败"; break;
    }
    showMoveStatus(QString(), false);
    Dialogs::critical(kHint, message);
}

void CommonSettingsWindow::showMoveStatus(const QString &text, bool running)
{
    if (QObject *label = findPageItem(QStringLiteral("installMoveLabel")))
        label->setProperty("moveStatus", text);
    if (QObject *button = findPageItem(QStringLiteral("installLocationButton")))
        button->setProperty("enabled", !running);
}

} // namespace Orvane
