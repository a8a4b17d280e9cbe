/*
 * Turns one package extraction into the unpacking step of an installation. start keeps the plan,
 * creates the game folder, picks the archive out of the plan's download tasks and hands it to the
 * extraction, whose progress is passed straight on. When the extraction succeeds, onUnpacked reads
 * the stored plan to look for the game program, copies the launcher configuration into the game
 * folder, records the new version and emits finished. Failures are passed on, and a generic
 * extraction failure gets a message for the user. start must come before any result, because
 * onUnpacked relies on m_plan.
 */
#include "installer/GameUnpackJob.h"

#include "config/LauncherConfigurator.h"
#include "installer/GameProcess.h"
#include "installer/PackageExtraction.h"
#include "installer/PackageManifest.h"
#include "platform/Constants.h"
#include "reporting/FailureReporter.h"

#include <QDir>
#include <QFile>

namespace Orvane {

namespace {

const QString kTipTitle = QStringLiteral("提示");

LauncherConfigurator *config()
{
    return LauncherConfigurator::instance();
}

} // namespace

GameUnpackJob::GameUnpackJob(QObject *parent)
    : QObject(parent)
    , m_extraction(new PackageExtraction(this))
{
    connect(m_extraction, &PackageExtraction::progress, this, &GameUnpackJob::progress);
    connect(m_extraction, &PackageExtraction::succeeded, this, &GameUnpackJob::onUnpacked);
    // Only ExtractFailed is rewrapped, under the ExtractFinished step with a message for the user;
    // every other failure goes out as it came.
    connect(m_extraction, &PackageExtraction::failed, this, [this](const Failure &failure) {
        if (failure.code != ExtractFailed) {
            emit failed(failure);
            return;
        }
        emit failed(Failure::of(ExtractFinished, ExtractFailed, failure.message)
                        .tellUser(kTipTitle, QStringLiteral("解压失败，遇到未知错误，请重新下载")));
    });
}

void GameUnpackJob::start(const Plan &plan)
{
    m_plan = plan;
    config()->logStep(ExtractStart);
    // Creates the game folder together with any missing parents; the result is not checked here.
    QDir(plan.gameDir).mkpath(QStringLiteral("."));
    QString packagePath;
    QString packagesInfo;
    // Without an archive task, the path and the package description stay empty and are passed to
    // the extraction as they are.
    if (const std::optional<DownloadTask> archive = PackageManifest::archiveTask(plan.tasks)) {
        packagePath = archive->filePath;
        packagesInfo = QStringLiteral("Package: %1, MD5: %2\n").arg(archive->url, archive->md5);
    }
    m_extraction->start(plan.archiverPath, packagePath, plan.gameDir, packagesInfo);
}

void GameUnpackJob::cancel()
{
    m_extraction->cancel();
}

bool GameUnpackJob::isRunning() const
{
    return m_extraction->isRunning();
}

void GameUnpackJob::onUnpacked()
{
    // An archive that unpacked cleanly is not yet a game: without the
    // program the manifest names, "开始游戏" could only fail. The game does
    // not count as installed; the packages stay, as after a failed unpacking.
    if (GameProcess::findExecutable(m_plan.gameDir, m_plan.gameExeMd5).isEmpty()) {
        emit failed(Failure::of(ExtractFinished, GameExeNotFound, QStringLiteral("game exe not found after unpacking"),
                                QStringLiteral("gameExeMd5 :") + m_plan.gameExeMd5, m_plan.gameDir)
                        .tellUser(kTipTitle, QStringLiteral("游戏资源不完整，未找到游戏程序，请重新下载")));
        return;
    }
    // The version is recorded only after the program was found, and the configuration is copied
    // before that, so finished means a complete and configured game.
    copyConfigurationIntoGame();
    config()->applyNewGameVersion();
    emit finished();
}

void GameUnpackJob::copyConfigurationIntoGame()
{
    const QString source = config()->configurePath();
    // No configuration to copy is not a failure and is not reported.
    if (source.isEmpty() || !QFile::exists(source))
        return;
    const Failure copyFailed =
        Failure::of(ExtractStart, CopyFileFailed, QStringLiteral("Configure file copy failed, path :") + source);
    QFile file(source);
    // The open only checks that the file can be opened for reading and writing; the copy itself is
    // made by saveTo. A failure is reported but does not stop the installation.
    if (!file.open(QIODevice::ReadWrite)) {
        FailureReporter::report(copyFailed);
        return;
    }
    file.close();
    if (!config()->saveTo(QDir(m_plan.gameDir).filePath(kConfigureFileName)))
        FailureReporter::report(copyFailed);
}

} // namespace Orvane
