#include "installer/PackageManifest.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace Orvane {

namespace {

qint64 truncated(const QJsonValue &value)
{
    return static_cast<qint64>(value.toDouble());
}

SubPackage subPackageOf(const QJsonObject &object)
{
    SubPackage sub;
    sub.unpackType = object.value(QStringLiteral("unpack_type")).toString();
    sub.md5 = object.value(QStringLiteral("md5")).toString();
    sub.fileSize = truncated(object.value(QStringLiteral("file_size")));
    sub.subPackagePath = object.value(QStringLiteral("sub_package_path")).toString();
    return sub;
}

GamePackage packageOf(const QJsonObject &object)
{
    GamePackage package;
    package.fileListPath = object.value(QStringLiteral("file_list_path")).toString();
    package.gameVersion = truncated(object.value(QStringLiteral("game_version")));
    package.unpackSize = truncated(object.value(QStringLiteral("unpack_size")));
    package.startupExeMd5 = object.value(QStringLiteral("startup_exe_md5")).toString();
    const QJsonArray subs = object.value(QStringLiteral("sub_package_list")).toArray();
    for (const QJsonValue &sub : subs)
        package.subPackages << subPackageOf(sub.toObject());
    return package;
}

} // namespace

QList<GamePackage> PackageManifest::parsePackageList(const QByteArray &json)
{
    QList<GamePackage> packages;
    const QJsonArray list = QJsonDocument::fromJson(json).object().value(QStringLiteral("full_package_list")).toArray();
    for (const QJsonValue &entry : list)
        packages << packageOf(entry.toObject());
    return packages;
}

GamePackage PackageManifest::selectNewestPackage(const QList<GamePackage> &packages)
{
    if (packages.isEmpty())
        return GamePackage();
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
        task.url = base.resolved(QUrl(sub.subPackagePath)).toString();
        task.md5 = sub.md5;
        task.fileSize = sub.fileSize;
        task.unpackType = sub.unpackType;
        const int slash = sub.subPackagePath.lastIndexOf(QLatin1Char('/'));
        task.filePath = folder.absoluteFilePath(slash < 0 ? sub.subPackagePath : sub.subPackagePath.mid(slash + 1));
        tasks.enqueue(task);
    }
    return tasks;
}

std::optional<GamePackage> PackageManifest::packageOfVersion(const QList<GamePackage> &packages, qint64 version)
{
    for (const GamePackage &package : packages) {
        if (package.gameVersion == version)
            return package;
    }
    return std::nullopt;
}

std::optional<DownloadTask> PackageManifest::archiveTask(const QQueue<DownloadTask> &tasks)
{
    for (const DownloadTask &task : tasks) {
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
