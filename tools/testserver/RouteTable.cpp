/*
 * Maps request paths to content under one mutex. Exact routes hold bytes or a single file,
 * directory routes map a URL prefix to a canonical folder, and overrides give single files inside
 * a folder their own FaultState. resolve tries the exact table first, then the longest matching
 * directory prefix, where fileBelow turns the rest of the path into a real file that must lie
 * inside the folder. Each route carries a shared FaultState, which resolve hands out with the
 * content.
 */
#include "RouteTable.h"

#include "FaultState.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

namespace OrvaneTest {

namespace {

// Matches by file extension only, so the file is never opened; the database is built once and
// reused.
QByteArray contentTypeOf(const QString &localFile)
{
    static const QMimeDatabase database;
    return database.mimeTypeForFile(localFile, QMimeDatabase::MatchExtension).name().toUtf8();
}

// Containment by canonical paths with a separator boundary: "/srv/cdn-secret"
// begins with the string "/srv/cdn" but is not inside it, and the folder
// itself is no file of it.
bool isInside(const QString &root, const QString &canonical)
{
    if (root.isEmpty() || canonical.isEmpty())
        return false;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    // Example: root "/srv/cdn" gives prefix "/srv/cdn/"; "/srv/cdn/a.txt" is inside, while
    // "/srv/cdn/" itself fails because its size must exceed the prefix's.
    return canonical.size() > prefix.size() && canonical.startsWith(prefix);
}

} // namespace

QString RouteTable::routeKey(const QString &path)
{
    // Example: "a/b?x=1" becomes "/a/b".
    QString key = path.section(QLatin1Char('?'), 0, 0);
    if (!key.startsWith(QLatin1Char('/')))
        key.prepend(QLatin1Char('/'));
    return key;
}

QString RouteTable::directoryKey(const QString &urlPrefix)
{
    QString key = routeKey(urlPrefix);
    // Example: "/media//" becomes "/media", and "/" becomes "", which resolveInDirectory matches
    // against every path.
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return key; // "" for the root
}

void RouteTable::addBytes(const QString &path, const QByteArray &body, const FaultPlan &f,
                          const QByteArray &contentType)
{
    Route route = makeRoute(ServedContent::Source::Bytes, f);
    route.bytes = body;
    route.contentType = contentType;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces any earlier route at the same key.
    m_exact.insert(routeKey(path), route);
}

void RouteTable::addFile(const QString &path, const QString &localFile, const FaultPlan &f)
{
    Route route = makeRoute(ServedContent::Source::File, f);
    route.local = localFile;
    route.contentType = contentTypeOf(localFile);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exact.insert(routeKey(path), route);
}

void RouteTable::addDirectory(const QString &urlPrefix, const QString &localDir, const FaultPlan &f)
{
    Route route = makeRoute(ServedContent::Source::File, f);
    // Canonicalized once at registration; a folder that does not exist gives an empty path, so
    // nothing below it resolves.
    route.local = QFileInfo(localDir).canonicalFilePath();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_directories.insert(directoryKey(urlPrefix), route);
}

RouteTable::Route RouteTable::makeRoute(ServedContent::Source source, const FaultPlan &f)
{
    Route route;
    route.source = source;
    // Each route gets a FaultState of its own.
    route.faults = std::make_shared<FaultState>(f);
    return route;
}

void RouteTable::setFault(const QString &path, const FaultPlan &f)
{
    // A new FaultState replaces the old one, so responses already holding the previous pointer
    // keep using it.
    const auto faults = std::make_shared<FaultState>(f);
    const QString key = routeKey(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_exact.contains(key)) {
        m_exact[key].faults = faults;
    } else if (m_directories.contains(directoryKey(path))) {
        m_directories[directoryKey(path)].faults = faults;
    } else {
        // A single file inside a served directory gets faults of its own.
        m_overrides.insert(key, faults);
    }
}

void RouteTable::remove(const QString &path)
{
    const QString key = routeKey(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exact.remove(key);
    m_overrides.remove(key);
    // All three tables are cleared for the key, so removing a prefix also drops the directory
    // served under it.
    m_directories.remove(directoryKey(path));
}

ServedContent RouteTable::resolve(const QString &path) const
{
    {
        // Scoped so the lock is released before resolveInDirectory, which takes the same
        // non-recursive mutex again.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Looked up as given; the path is not passed through routeKey here.
        const auto it = m_exact.constFind(path);
        if (it != m_exact.constEnd()) {
            ServedContent content;
            content.source = it->source;
            content.bytes = it->bytes;
            content.localFile = it->local;
            content.contentType = it->contentType;
            content.faults = it->faults;
            // A file route whose file has gone reports NotFound but keeps its faults.
            if (content.source == ServedContent::Source::File && !QFileInfo(content.localFile).isFile())
                content.source = ServedContent::Source::NotFound;
            return content;
        }
    }
    return resolveInDirectory(path);
}

ServedContent RouteTable::resolveInDirectory(const QString &path) const
{
    ServedContent content;
    QString root;
    QString relative;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // QMap is ordered, so walking backwards meets the longest matching prefix first.
        for (auto it = m_directories.constEnd(); it != m_directories.constBegin();) {
            --it;
            if (path.startsWith(it.key() + QLatin1Char('/'))) {
                root = it->local;
                // The relative part keeps its leading '/'.
                relative = path.mid(it.key().size());
                // A per-file override wins over the directory's faults.
                content.faults = m_overrides.value(path, it->faults);
                break;
            }
        }
    }
    // File-system work below runs outside the lock.
    if (root.isEmpty())
        return content;
    content.localFile = fileBelow(root, relative);
    if (content.localFile.isEmpty())
        return content;
    content.source = ServedContent::Source::File;
    content.contentType = contentTypeOf(content.localFile);
    return content;
}

QString RouteTable::fileBelow(const QString &root, const QString &relativeUrlPath)
{
    const QStringList segments = relativeUrlPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Refuses a path naming the folder itself, any ".." segment and an embedded NUL; empty
    // segments from "//" are skipped.
    if (segments.isEmpty() || segments.contains(QStringLiteral("..")) || relativeUrlPath.contains(QChar(0)))
        return {};
    // The served folder as it is now, and the file with every link resolved:
    // a link pointing out of the folder (into a sibling whose name merely
    // begins with the folder's, too) is refused.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QFileInfo info(QDir(canonicalRoot).filePath(segments.join(QLatin1Char('/'))));
    const QString canonical = info.canonicalFilePath();
    // Example: under root "/srv/cdn", a link resolving to "/srv/cdn-secret/x" is refused by
    // isInside.
    if (!info.isFile() || !isInside(canonicalRoot, canonical))
        return {};
    return canonical;
}

} // namespace OrvaneTest
