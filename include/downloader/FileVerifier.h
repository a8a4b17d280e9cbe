#pragma once

#include "downloader/DownloadTask.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QThreadPool>

#include <memory>

namespace Orvane {

class StreamingMd5;

// Checks downloaded files on pool threads of its own while the next file
// downloads: what the writer hashed during the transfer is finished, or the
// whole file is read (at a lower priority) when there is no streamed digest.
// One check of each kind at a time: MD5 is sequential anyway, the transfers
// keep the other core, and the application's global pool stays free for its
// own work.
class FileVerifier : public QObject
{
    Q_OBJECT
public:
    explicit FileVerifier(QObject *parent = nullptr);
    ~FileVerifier() override;

    // digest may be null: the file is then read whole.
    void verify(const DownloadTask &task, std::shared_ptr<StreamingMd5> digest);
    bool isBusy() const;
    // Waits for the checks under way without reporting them: for an owner
    // that goes away and must not leave a check reading a file behind.
    void abandon();

signals:
    // digest is empty when the file could not be read; Md5Hash::matches
    // decides whether it is the file that was meant.
    void verified(const Orvane::DownloadTask &task, const QString &digest);

private:
    QThreadPool m_pool; // finishing streamed digests
    QThreadPool m_wholeFilePool; // reading whole files, at a lower priority
    QList<QFutureWatcher<QString> *> m_checks;
};

} // namespace Orvane
