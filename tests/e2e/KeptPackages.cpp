/*
 * Finds the package files in the world's package folder that are fully downloaded and still match
 * the manifest published in the content folder. It also records each one's inode and modification
 * time, so a test can later tell whether the launcher replaced or rewrote them. completePackages
 * walks the manifest's versions and sub-packages and keeps only the files that pass every check.
 * statFile supplies the file-system identity that each check ends with.
 */
#include "KeptPackages.h"

#include "PlayerView.h"
#include "PlayerWorld.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

// Fails without touching the outputs when stat fails. The time is in nanoseconds: 2 s plus 5 ns
// gives 2000000005.
bool statFile(const QString &path, ino_t *inode, qint64 *mtimeNs)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *inode = st.st_ino;
    *mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

QList<KeptFile> completePackages(const PlayerWorld &world, const QString &contentDir, int gameVersion)
{
    // An unreadable manifest gives an empty list, the same result as no complete package.
    QFile manifestFile(contentDir + QStringLiteral("/cdn/game/Package.json"));
    if (!manifestFile.open(QIODevice::ReadOnly))
        return {};
    const QJsonArray versions =
        QJsonDocument::fromJson(manifestFile.readAll()).object().value(QStringLiteral("full_package_list")).toArray();
    QList<KeptFile> kept;
    for (const QJsonValue &version : versions) {
        // A negative gameVersion accepts every version.
        if (gameVersion >= 0 &&
            version.toObject().value(QStringLiteral("game_version")).toVariant().toInt() != gameVersion)
            continue;
        for (const QJsonValue &package : version.toObject().value(QStringLiteral("sub_package_list")).toArray()) {
            const QJsonObject p = package.toObject();
            // Only the file name of sub_package_path is kept, so "v1/Veyrun.7z.002" is looked for
            // as "<packageDir>/Veyrun.7z.002".
            const QString path = world.packageDir() + QLatin1Char('/') +
                                 QFileInfo(p.value(QStringLiteral("sub_package_path")).toString()).fileName();
            KeptFile file{path, 0, 0};
            // The file is kept only when it has no resume record, its MD5 matches and stat
            // succeeds. Only statFile fills the inode and mtime.
            if (!QFileInfo::exists(path + QStringLiteral(".resume")) &&
                PlayerView::md5Of(path) == p.value(QStringLiteral("md5")).toString() &&
                statFile(path, &file.inode, &file.mtimeNs))
                kept << file;
        }
    }
    return kept;
}
