/*
 * Provides a download mission's shared URL, state and finished flag. Only subclasses drive these
 * through setState and setFinished. registerDownloadTypes registers the types carried by queued
 * signals under each name a signature may use.
 */
#include "downloader/AbstractMission.h"

#include "downloader/DownloadTask.h"
#include "reporting/Failure.h"
#include "reporting/LocalLogger.h"

#include <QNetworkReply>

namespace Orvane {

AbstractMission::AbstractMission(QObject *parent)
    : QObject(parent)
{
}

ErrorCode AbstractMission::setUrl(const QUrl &url)
{
    // An invalid URL is still stored; the caller gets UrlInvalid and a log entry.
    m_url = url;
    if (!url.isValid()) {
        LocalLogger::instance()->log(UrlInvalid, QStringLiteral("url is not valid"));
        return UrlInvalid;
    }
    return Success;
}

AbstractMission::State AbstractMission::state() const
{
    return m_state;
}

bool AbstractMission::isFinished() const
{
    return m_finished;
}

void AbstractMission::setFinished(bool finished)
{
    m_finished = finished;
    // Only true emits, and it emits every time, even when the mission was already finished.
    if (finished)
        emit this->finished();
}

void AbstractMission::setState(State state)
{
    m_state = state;
}

void registerDownloadTypes()
{
    registerLauncherTypes();
    qRegisterMetaType<DownloadTask>("DownloadTask");
    qRegisterMetaType<DownloadTask>("Orvane::DownloadTask");
    qRegisterMetaType<AbstractMission::State>("AbstractMission::State");
    qRegisterMetaType<AbstractMission::State>("Orvane::AbstractMission::State");
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
    qRegisterMetaType<Failure>("Orvane::Failure");
}

} // namespace Orvane
