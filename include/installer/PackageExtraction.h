#pragma once

#include "archive/SevenZipExtractor.h"
#include "reporting/Failure.h"

#include <QObject>

namespace Orvane {

// Unpacking the game archive into the game folder: up to two archiver runs
// (a second run often gets past a passing fault), progress from the archiver's
// output, and one Failure when it cannot be done. A disk that fills up is
// not retried and says so to the user.
class PackageExtraction : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxAttempts = 2;

    explicit PackageExtraction(QObject *parent = nullptr);

    // `packagePath` may be empty (no archive among the tasks): the archiver
    // then fails like on any other unusable archive.
    void start(const QString &sevenZipPath, const QString &packagePath, const QString &gameDir,
               const QString &packagesInfo);
    bool isRunning() const;
    // The archiver is ended; neither succeeded() nor failed() follows.
    void cancel();
    int attempts() const;

    // A launcher without its archiver: reported with the archiver's path, and
    // the user is told to reinstall the launcher.
    static Failure unpackerNotFound(const QString &sevenZipPath);

signals:
    void progress(int percent);
    void succeeded();
    // Missing archiver: code UnpackerNotFound. Anything else: ExtractFailed,
    // or DiskFull when the game folder's disk ran out of space (the archiver's
    // words in any language, its error code, or the disk's free space:
    // SevenZipFailure).
    void failed(const Orvane::Failure &failure);

private:
    void attempt();
    void onRunFailed(int exitCode, const QString &errorText);
    bool diskLooksFull(const QString &errorText) const;

    SevenZipExtractor m_extractor;
    QString m_sevenZipPath;
    QString m_packagePath;
    QString m_gameDir;
    QString m_packagesInfo;
    int m_attempts = 0;
    bool m_running = false;
};

} // namespace Orvane
