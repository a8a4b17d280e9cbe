#pragma once

#include "TestHttpServer.h"

#include <QHash>
#include <QMap>

#include <memory>
#include <mutex>

namespace OrvaneTest {

class FaultState;

// What one request path resolves to.
struct ServedContent
{
    enum class Source { NotFound, Bytes, File };
    Source source = Source::NotFound;
    QByteArray bytes;
    QString localFile;
    QByteArray contentType;
    std::shared_ptr<FaultState> faults; // set whenever source != NotFound
};

// The routes of served content: exact paths (bytes or one file), directory prefixes,
// and per-path fault overrides inside directories. Shared by the test thread (which
// edits it) and the server threads (which resolve paths).
class RouteTable
{
public:
    void addBytes(const QString &path, const QByteArray &body, const FaultPlan &f, const QByteArray &contentType);
    void addFile(const QString &path, const QString &localFile, const FaultPlan &f);
    void addDirectory(const QString &urlPrefix, const QString &localDir, const FaultPlan &f);
    void setFault(const QString &path, const FaultPlan &f);
    void remove(const QString &path);

    ServedContent resolve(const QString &path) const;

    static QString routeKey(const QString &path); // drops any query, ensures a leading '/'

private:
    struct Route
    {
        ServedContent::Source source = ServedContent::Source::NotFound;
        QByteArray bytes;
        QString local; // file, or directory for prefix routes
        QByteArray contentType;
        std::shared_ptr<FaultState> faults;
    };

    static Route makeRoute(ServedContent::Source source, const FaultPlan &f);
    static QString directoryKey(const QString &urlPrefix);
    ServedContent resolveInDirectory(const QString &path) const;
    static QString fileBelow(const QString &root, const QString &relativeUrlPath);

    mutable std::mutex m_mutex;
    QHash<QString, Route> m_exact;
    QMap<QString, Route> m_directories;
    QHash<QString, std::shared_ptr<FaultState>> m_overrides;
};

} // namespace OrvaneTest
