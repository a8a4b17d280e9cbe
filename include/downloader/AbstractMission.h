#pragma once

#include "reporting/LauncherTypes.h"

#include <QObject>
#include <QUrl>

namespace Orvane {

// Common ground of one HTTP transfer (DownloadMission) and of the whole
// multi-connection download (MultithreadedDownloader): an address, a state and
// a "finished" flag. Operations report failure through ErrorCode, never by
// throwing.
class AbstractMission : public QObject
{
    Q_OBJECT
public:
    enum State { Running = 0, Paused = 1, Stopped = 2 };
    Q_ENUM(State)

    explicit AbstractMission(QObject *parent = nullptr);

    // Keeps the URL even when it is invalid (a later start still uses it), but
    // says so in the local failure log and returns UrlInvalid.
    ErrorCode setUrl(const QUrl &url);
    State state() const;
    bool isFinished() const;
    // Emits finished() each time it is set to true; false stays silent.
    void setFinished(bool finished);

public slots:
    virtual ErrorCode start() = 0;
    virtual ErrorCode pause() = 0;
    virtual ErrorCode stop() = 0;

signals:
    void finished();
    void stateChanged(AbstractMission::State state);

protected:
    // Changes the state without a signal: only the downloader announces its
    // state, and it does so itself.
    void setState(State state);

    QUrl m_url;

private:
    State m_state = Stopped;
    bool m_finished = false;
};

// Registers the engine's signal argument types under the names the signals
// spell ("DownloadTask", "AbstractMission::State") for queued connections.
void registerDownloadTypes();

} // namespace Orvane
