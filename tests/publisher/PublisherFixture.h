#pragma once

#include "ContentBuilder.h"
#include "PublisherService.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// One HTTP exchange as the client saw it.
struct HttpAnswer
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // lower-case names
};

// Small content (a few volumes of a few hundred KiB) in a temporary folder,
// the service on a free loopback port, and a blocking HTTP helper on a real
// QNetworkAccessManager.
class PublisherFixture
{
public:
    PublisherFixture();

    bool buildContent(const std::function<void(OrvanePublisher::BuildOptions &)> &adjust = {});
    bool startService(const std::function<void(OrvanePublisher::ServiceOptions &)> &adjust = {});
    void stopService();

    QString contentDir() const;
    QString tempPath(const QString &name) const;
    OrvanePublisher::PublisherService *service() { return m_service.get(); }
    QString url(const QString &path) const;
    QString lastError() const { return m_error; }

    HttpAnswer fetch(const QUrl &url, const QByteArray &verb = "GET",
                     const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QByteArray &body = {});
    QJsonObject fetchJson(const QUrl &url);
    // The signed configuration request the launcher makes (pf_id 3, channel_id 7).
    QUrl signedConfigUrl() const;

    static QByteArray fileBytes(const QString &path);
    // curl's output for the arguments (loopback: no proxy).
    static QByteArray curl(const QStringList &arguments, int *exitCode = nullptr);

private:
    QTemporaryDir m_dir;
    QNetworkAccessManager m_network;
    std::unique_ptr<OrvanePublisher::PublisherService> m_service;
    QString m_error;
};
