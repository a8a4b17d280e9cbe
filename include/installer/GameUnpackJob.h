#pragma once

#include "downloader/DownloadTask.h"
#include "reporting/Failure.h"

#include <QObject>
#include <QQueue>

namespace Orvane {

class PackageExtraction;

// The end of an installation or update, once its package files are all
// there and checked: the archive is unpacked into the game folder, the game
// program the manifest names must be among what came out, the launcher's
// configuration goes into the game folder and the new version is recorded.
// Progress is the archiver's percentage; the result is finished() or one
// failed(). The packages themselves stay; their owner retires them.
class GameUnpackJob : public QObject
{
    Q_OBJECT
public:
    struct Plan
    {
        QString archiverPath;
        QQueue<DownloadTask> tasks; // the package files, where they lie
        QString gameDir;
        QString gameExeMd5;
    };

    explicit GameUnpackJob(QObject *parent = nullptr);

    void start(const Plan &plan);
    bool isRunning() const;
    // The archiver is ended and nothing is recorded: neither finished() nor
    // failed() follows. What it unpacked so far stays in the game folder.
    void cancel();

signals:
    void progress(int percent);
    void finished();
    // UnpackerNotFound: the launcher lacks its archiver (nothing was
    // unpacked; a repaired launcher unpacks again). ExtractFailed, DiskFull,
    // GameExeNotFound: the installation did not happen. The player's text
    // is in the failure.
    void failed(const Orvane::Failure &failure);

private:
    void onUnpacked();
    void copyConfigurationIntoGame();

    PackageExtraction *m_extraction = nullptr;
    Plan m_plan;
};

} // namespace Orvane
