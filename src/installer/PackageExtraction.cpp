/*
 * Unpacks a downloaded package into the game folder by running the 7-Zip executable through a
 * SevenZipExtractor, and retries failed runs up to MaxAttempts times. start() stores the paths and
 * resets the attempt count, and each attempt() asks the extractor to start. A run that fails is
 * retried unless its error text looks like a full disk. The last failure carries a message with
 * every path and the package info, and a user text that depends on whether the disk was full.
 */
#include "installer/PackageExtraction.h"

#include "archive/SevenZipCommand.h"
#include "archive/SevenZipFailure.h"

#include <QDebug>

namespace Orvane {

namespace {
const QString kTipTitle = QStringLiteral("提示");
}

PackageExtraction::PackageExtraction(QObject *parent)
    : QObject(parent)
{
    connect(&m_extractor, &SevenZipExtractor::progress, this, &PackageExtraction::progress);
    // The extractor's finish is the only way to succeeded(). m_running drops before the signal, so
    // a handler already sees the extraction as over.
    connect(&m_extractor, &SevenZipExtractor::finished, this, [this] {
        m_running = false;
        emit succeeded();
    });
    connect(&m_extractor, &SevenZipExtractor::failed, this, &PackageExtraction::onRunFailed);
}

void PackageExtraction::start(const QString &sevenZipPath, const QString &packagePath, const QString &gameDir,
                              const QString &packagesInfo)
{
    // Stops any earlier run before the fields it reads are replaced.
    m_extractor.cancel();
    m_sevenZipPath = sevenZipPath;
    m_packagePath = packagePath;
    m_gameDir = gameDir;
    m_packagesInfo = packagesInfo;
    m_attempts = 0;
    m_running = true;
    attempt();
}

bool PackageExtraction::isRunning() const
{
    return m_running;
}

void PackageExtraction::cancel()
{
    m_extractor.cancel();
    m_running = false;
}

int PackageExtraction::attempts() const
{
    return m_attempts;
}

void PackageExtraction::attempt()
{
    ++m_attempts;
    if (m_extractor.start(m_sevenZipPath, SevenZipCommand::extractArguments(m_packagePath, m_gameDir)))
        return;
    // A refused start ends the extraction at once, without the retries that a failed run gets.
    m_running = false;
    emit failed(unpackerNotFound(m_sevenZipPath));
}

Failure PackageExtraction::unpackerNotFound(const QString &sevenZipPath)
{
    return Failure::of(ExtractStart, UnpackerNotFound, QStringLiteral("unpack exe not found"), sevenZipPath)
        .tellUser(kTipTitle, QStringLiteral("启动器不完整，请卸载并重新安装启动器！"));
}

void PackageExtraction::onRunFailed(int exitCode, const QString &errorText)
{
    qDebug().noquote() << "archiver run" << m_attempts << "failed with" << exitCode << errorText;
    const bool diskFull = diskLooksFull(errorText);
    // Another run on a full disk would only fill it again.
    if (m_attempts < MaxAttempts && !diskFull) {
        attempt();
        return;
    }
    m_running = false;
    const QString message = QStringLiteral("Failed to extract after %1 attempts. 7z.exe path: %2, Package path: %3, "
                                           "Error: %4, Packages info:\n%5")
                                .arg(m_attempts)
                                .arg(m_sevenZipPath, m_packagePath, errorText, m_packagesInfo);
    qDebug().noquote() << message;
    if (diskFull) {
        emit failed(
            Failure::of(ExtractFinished, DiskFull, message, m_gameDir)
                .tellUser(kTipTitle, QStringLiteral("磁盘空间不足，游戏未能完整解压，请清理磁盘空间后重新下载")));
        return;
    }
    emit failed(Failure::of(ExtractFinished, ExtractFailed, message)
                    .tellUser(kTipTitle, QStringLiteral("解压失败，遇到未知错误，请重新下载")));
}

bool PackageExtraction::diskLooksFull(const QString &errorText) const
{
    return SevenZipFailure::isDiskFull(errorText, m_gameDir);
}

} // namespace Orvane
