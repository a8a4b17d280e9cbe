/*
 * Turns the server's package manifest JSON into GamePackage values and derives the download queue
 * from a chosen package. parsePackageList walks full_package_list with a Reader that stops at the
 * first broken rule, recording where it happened (for example "package 2, file 3") and why, and
 * then returns no packages at all. Sizes must be whole numbers from 0 to MaxSizeBytes, MD5 fields
 * must be hex digests, and each sub-package must map to a safe local file name that no other
 * sub-package of its package shares in any letter case. The helpers then pick a package by
 * version, build one DownloadTask per sub-package and find the task to unpack.
 */
#include "installer/PackageManifest.h"

#include "platform/Md5Hash.h"
#include "platform/SafeName.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>

#include <cmath>

namespace Orvane {

namespace {

// Whole numbers up to here are exact in a JSON double; a version beyond it
// is no version number but a value meant to overflow.
constexpr double kMaxVersion = 9007199254740992.0; // 2^53

bool isMd5Text(const QJsonValue &value)
{
    return value.isString() && Md5Hash::isHexDigest(value.toString());
}

// Reads one manifest and remembers the first rule it breaks.
class Reader
{
public:
    // Empty while every rule has held. The first refusal is kept and later ones are dropped, so
    // the report names the earliest fault.
    QString problem;

    // Always returns false, so a caller can end its own check with "return refuse(...)".
    bool refuse(const QString &where, const QString &why)
    {
        if (problem.isEmpty())
            problem = where + QStringLiteral(": ") + why;
        return false;
    }

    bool size(const QJsonObject &object, const char *member, const QString &where, qint64 *out)
    {
        const QJsonValue value = object.value(QLatin1String(member));
        const std::optional<qint64> bytes = PackageManifest::sizeOf(value);
        if (!bytes) {
            return refuse(where,
                          QStringLiteral("\"%1\" is not a size in bytes: %2").arg(QLatin1String(member), shown(value)));
        }
        *out = *bytes;
        return true;
    }

    bool subPackage(const QJsonValue &entry, const QString &where, SubPackage *sub)
    {
        const QJsonObject object = entry.toObject();
        // toObject() of a non-object gives an empty object, so the conversion above is harmless;
        // this check refuses the entry anyway.
        if (!entry.isObject())
            return refuse(where, QStringLiteral("not an object"));
        sub->unpackType = object.value(QStringLiteral("unpack_type")).toString();
        sub->subPackagePath = object.value(QStringLiteral("sub_package_path")).toString();
        const QJsonValue md5 = object.value(QStringLiteral("md5"));
        if (!isMd5Text(md5))
            return refuse(where, QStringLiteral("\"md5\" is not an MD5: ") + shown(md5));
        sub->md5 = md5.toString();
        if (!size(object, "file_size", where, &sub->fileSize))
            return false;
        // Only the last path segment becomes a local file, so that segment is what must be safe:
        // "v2/data.7z" is judged as "data.7z".
        if (!SafeName::isSafe(PackageManifest::localFileName(sub->subPackagePath)))
            return refuse(where, QStringLiteral("\"sub_package_path\" gives no safe file name: ") +
                                     shown(object.value(QStringLiteral("sub_package_path"))));
        return true;
    }

    bool package(const QJsonValue &entry, const QString &where, GamePackage *package)
    {
        const QJsonObject object = entry.toObject();
        if (!entry.isObject())
            return refuse(where, QStringLiteral("not an object"));
        package->fileListPath = object.value(QStringLiteral("file_list_path")).toString();
        const QJsonValue version = object.value(QStringLiteral("game_version"));
        // An absent version passes and becomes 0. A present one must be a number from 0 to 2^53,
        // and the negated form of the range test also refuses NaN.
        if (!version.isUndefined() &&
            (!version.isDouble() || !(version.toDouble() >= 0.0 && version.toDouble() <= kMaxVersion)))
            return refuse(where, QStringLiteral("\"game_version\" is no version number: ") + shown(version));
        package->gameVersion = static_cast<qint64>(version.toDouble());
        if (!size(object, "unpack_size", where, &package->unpackSize))
            return false;
        // Without it the game could never be found after unpacking.
        const QJsonValue exeMd5 = object.value(QStringLiteral("startup_exe_md5"));
        if (!isMd5Text(exeMd5))
            return refuse(where, QStringLiteral("\"startup_exe_md5\" is not an MD5: ") + shown(exeMd5));
        package->startupExeMd5 = exeMd5.toString();

        const QJsonValue list = object.value(QStringLiteral("sub_package_list"));
        // A missing list reads as empty, so a package with no sub-packages is accepted.
        if (!list.isUndefined() && !list.isArray())
            return refuse(where, QStringLiteral("\"sub_package_list\" is not a list"));
        const QJsonArray subs = list.toArray();
        // Two files under one local name would be written into one another.
        QSet<QString> names;
        qint64 total = 0;
        for (int i = 0; i < subs.size(); ++i) {
            const QString subWhere = where + QStringLiteral(", file %1").arg(i + 1);
            SubPackage sub;
            if (!subPackage(subs.at(i), subWhere, &sub))
                return false;
            // Lower-cased so that "Data.7z" and "data.7z" count as the same name.
            const QString name = PackageManifest::localFileName(sub.subPackagePath).toLower();
            if (names.contains(name))
                return refuse(subWhere, QStringLiteral("a second file named ") + name);
            names.insert(name);
            total += sub.fileSize;
            // The total is compared after every addition, so the file that pushes the sum past the
            // limit is the one named in the report.
            if (total > PackageManifest::MaxSizeBytes)
                return refuse(subWhere,
                              QStringLiteral("the files together exceed %1 bytes").arg(PackageManifest::MaxSizeBytes));
            package->subPackages << sub;
        }
        return true;
    }

private:
    static QString shown(const QJsonValue &value)
    {
        if (value.isUndefined())
            return QStringLiteral("missing");
        // QJsonDocument holds only an array or an object, so the single value is wrapped in a
        // one-element array to be serialised.
        const QJsonDocument document(QJsonArray{value});
        // "[...]" around the one value; long values are cut for the report.
        return QString::fromUtf8(document.toJson(QJsonDocument::Compact).mid(1).chopped(1).left(200));
    }
};

} // namespace

QList<GamePackage> PackageManifest::parsePackageList(const QByteArray &json, QString *problem)
{
    // Unparsable JSON, a missing key or a non-array value all read as an empty list, which is
    // refused just below.
    const QJsonArray list = QJsonDocument::fromJson(json).object().value(QStringLiteral("full_package_list")).toArray();
    QList<GamePackage> packages;
    Reader reader;
    if (list.isEmpty())
        reader.problem = QStringLiteral("full package list is empty.");
    // Reading stops at the first refusal; later packages are not looked at.
    for (int i = 0; i < list.size() && reader.problem.isEmpty(); ++i) {
        GamePackage package;
        if (reader.package(list.at(i), QStringLiteral("package %1").arg(i + 1), &package))
            packages << package;
    }
    if (problem)
        *problem = reader.problem;
    // Any refusal discards every package read so far, so a caller gets either the whole list or
    // nothing.
    if (!reader.problem.isEmpty())
        return {};
    return packages;
}

std::optional<qint64> PackageManifest::sizeOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double bytes = value.toDouble();
    // Also false for NaN; checked before the conversion, which would be
    // undefined for a value outside the integer's range.
    if (!(bytes >= 0.0 && bytes <= double(MaxSizeBytes)) || std::floor(bytes) != bytes)
        return std::nullopt;
    return static_cast<qint64>(bytes);
}

QString PackageManifest::localFileName(const QString &subPackagePath)
{
    const int slash = subPackagePath.lastIndexOf(QLatin1Char('/'));
    // "a/b/c.7z" gives "c.7z", and a path without a slash is returned whole. A trailing slash
    // gives an empty name, which SafeName then judges.
    return slash < 0 ? subPackagePath : subPackagePath.mid(slash + 1);
}

GamePackage PackageManifest::selectNewestPackage(const QList<GamePackage> &packages)
{
    if (packages.isEmpty())
        return GamePackage();
    // An empty list gives a default GamePackage. The comparison is strict, so among equal versions
    // the first one listed wins.
    GamePackage newest = packages.first();
    for (const GamePackage &package : packages) {
        if (package.gameVersion > newest.gameVersion)
            newest = package;
    }
    return newest;
}

QQueue<DownloadTask> PackageManifest::createDownloadTasks(const GamePackage &package, const QString &gameCdnUrl,
                                                          const QString &packageDir)
{
    QQueue<DownloadTask> tasks;
    const QUrl base(gameCdnUrl);
    const QDir folder(packageDir);
    for (const SubPackage &sub : package.subPackages) {
        DownloadTask task;
        // Relative paths are resolved against the CDN base. A base ending in "/game/" with
        // "v2/data.7z" gives ".../game/v2/data.7z", while a base ending in "/game" has its last
        // segment replaced. An absolute sub-package URL ignores the base.
        task.url = base.resolved(QUrl(sub.subPackagePath)).toString();
        task.md5 = sub.md5;
        task.fileSize = sub.fileSize;
        task.unpackType = sub.unpackType;
        // Server subfolders are not recreated: every file lands directly in packageDir under its
        // last path segment.
        task.filePath = folder.absoluteFilePath(localFileName(sub.subPackagePath));
        tasks.enqueue(task);
    }
    return tasks;
}

std::optional<GamePackage> PackageManifest::packageOfVersion(const QList<GamePackage> &packages, qint64 version)
{
    for (const GamePackage &package : packages) {
        // Returns the first package listed with exactly that version.
        if (package.gameVersion == version)
            return package;
    }
    return std::nullopt;
}

std::optional<DownloadTask> PackageManifest::archiveTask(const QQueue<DownloadTask> &tasks)
{
    for (const DownloadTask &task : tasks) {
        // Any unpackType other than exactly "None" counts as an archive, including an empty one;
        // the first such task is returned.
        if (task.unpackType != QLatin1String("None"))
            return task;
    }
    return std::nullopt;
}

qint64 PackageManifest::totalFileSize(const QQueue<DownloadTask> &tasks)
{
    qint64 sum = 0;
    for (const DownloadTask &task : tasks)
        sum += task.fileSize;
    return sum;
}

} // namespace Orvane
