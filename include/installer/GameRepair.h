#pragma once

#include "archive/SevenZipExtractor.h"
#include "archive/SevenZipListing.h"
#include "downloader/DownloadTask.h"
#include "installer/ArchiveVolumes.h"
#include "installer/GameFileList.h"
#include "installer/GameFileVerifier.h"
#include "netqt/HttpClient.h"
#include "reporting/Failure.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QQueue>
#include <QSet>
#include <QTimer>

#include <functional>

namespace Orvane {

class MultithreadedDownloader;

// Verifies the installed game against its file list and repairs what is
// damaged or missing without downloading the whole game again: of the
// installed version's archive only the start header (32 bytes, one Range
// request) and the volumes that hold the closing header and the solid blocks
// of the damaged files are fetched; the other volumes become placeholders of
// their size, which the archiver never reads. The archiver then unpacks only the damaged files, and they are
// checked once more. Files that are not damaged are never written.
class GameRepair : public QObject
{
    Q_OBJECT
public:
    enum Stage { Checking = 0, Fetching = 1, Unpacking = 2, Rechecking = 3 };
    Q_ENUM(Stage)

    struct Plan
    {
        QString gameDir;
        // Where the fetched volumes go; absent or empty at the start (the
        // owner clears it before and after).
        QString packageDir;
        // The installed version's package files, as for a download.
        QQueue<DownloadTask> tasks;
        QList<GameFileEntry> files;
        QString archiverPath;
    };

    explicit GameRepair(QObject *parent = nullptr);
    ~GameRepair() override;

    void start(const Plan &plan);
    // Stops whatever runs; cancelled() follows, finished() does not.
    void cancel();
    bool isRunning() const;
    // The engine that fetches the volumes (speed limit, tests).
    MultithreadedDownloader *downloader() const;

    // The tasks that make up the archive the launcher unpacks: the first one
    // not marked "None" and, when it is the first volume of a split archive
    // ("NAME.001"), the tasks named NAME.002, NAME.003 … in volume order.
    static QQueue<DownloadTask> archiveVolumes(const QQueue<DownloadTask> &tasks);

signals:
    // done/total are bytes while checking and fetching, percent while unpacking.
    void progress(int stage, qint64 done, qint64 total);
    // `found` files were damaged or missing, `fixed` of them are intact now.
    void finished(int found, int fixed);
    void cancelled();
    // Something to report; the repair goes on or ends with finished().
    void failed(const Orvane::Failure &failure);

private:
    void onChecked(const QList<GameFileEntry> &damaged);
    void requestStartHeader();
    void onStartHeader(const QByteArray &bytes);
    void fetch(const QSet<int> &volumes, std::function<void()> then);
    void onFetched();
    void onFetchFailed(const Failure &failure);
    void readClosingHeader();
    void listArchive();
    void onListed(int exitCode, QProcess::ExitStatus status);
    void unpack();
    void recheck();
    void onRechecked(const QList<GameFileEntry> &stillDamaged);
    void end(const Failure &failure = Failure());
    // Every volume not fetched as a placeholder of its size; on failure the
    // repair has ended.
    bool placeholdersWritten();
    ArchiveVolumes volumeLayout() const;
    QString volumePath(int index) const;

    GameFileVerifier m_verifier;
    MultithreadedDownloader *m_downloader = nullptr;
    SevenZipExtractor m_extractor;
    QPointer<QProcess> m_lister;
    QByteArray m_listing;
    // Ends a fetch whose engine paused without a word.
    QTimer m_stallTimer;
    NetQt::HttpClient m_client;
    // The first bytes of the first volume, which a placeholder of it carries.
    QByteArray m_startHeader;
    // Tells the answer of a request from an earlier run apart.
    int m_run = 0;

    Plan m_plan;
    QQueue<DownloadTask> m_volumes;
    // Volumes on disk as published; the others are placeholders.
    QSet<int> m_fetched;
    QSet<int> m_pending;
    QSet<int> m_headerVolumes;
    std::function<void()> m_afterFetch;
    QList<GameFileEntry> m_damaged;
    QStringList m_inArchive;
    bool m_running = false;
    bool m_rechecking = false;
};

} // namespace Orvane
