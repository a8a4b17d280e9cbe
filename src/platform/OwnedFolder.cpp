#include "platform/OwnedFolder.h"

#include "platform/AtomicFileWriter.h"
#include "platform/SafeName.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace Orvane {

namespace {

// The first line tells a marker of ours from a file a player happens to have
// under the same name.
const QByteArray kSignature = QByteArrayLiteral("Orvane launcher folder: the files listed below are the launcher's");
// A marker lists package names; anything far larger is not one of ours.
constexpr qint64 kMaxMarkerBytes = 1024 * 1024;
const QString kAlternativeSuffix = QStringLiteral(".orvane");
constexpr int kAlternatives = 9;

bool isLinkLike(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

// Anything at all under the name, a dangling link included.
bool isTaken(const QFileInfo &info)
{
    return info.exists() || isLinkLike(info);
}

QStringList candidates(const QString &name)
{
    QStringList names{name, name + kAlternativeSuffix};
    for (int i = 2; i <= kAlternatives; ++i)
        names << name + kAlternativeSuffix + QString::number(i);
    return names;
}

} // namespace

QString OwnedFolder::markerName()
{
    return QStringLiteral(".orvane-folder");
}

QString OwnedFolder::placeFor(const QString &parent, const QString &name)
{
    const QDir dir(parent);
    for (const QString &candidate : candidates(name)) {
        const QString path = dir.absoluteFilePath(candidate);
        if (!isTaken(QFileInfo(path)) || isOwned(path))
            return path;
    }
    return QString();
}

bool OwnedFolder::isOwned(const QString &path)
{
    const QFileInfo folder(path);
    if (isLinkLike(folder) || !folder.isDir())
        return false;
    const QFileInfo marker(QDir(path).filePath(markerName()));
    if (isLinkLike(marker) || !marker.isFile() || marker.size() > kMaxMarkerBytes)
        return false;
    QFile file(marker.filePath());
    return file.open(QIODevice::ReadOnly) && file.readLine(kSignature.size() + 2).trimmed() == kSignature;
}

QStringList OwnedFolder::listedNames(const QString &path)
{
    QFile file(QDir(path).filePath(markerName()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    const QList<QByteArray> lines = file.read(kMaxMarkerBytes).split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QString name = QString::fromUtf8(lines.at(i)).trimmed();
        // Whatever the marker says, nothing outside the folder and never the marker.
        if (SafeName::isSafe(name) && name.compare(markerName(), Qt::CaseInsensitive) != 0)
            names << name;
    }
    return names;
}

bool OwnedFolder::writeMarker(const QString &path, const QStringList &names, QString *error)
{
    QByteArray text = kSignature + '\n';
    for (const QString &name : names)
        text += name.toUtf8() + '\n';
    return AtomicFileWriter::write(QDir(path).filePath(markerName()), text, error);
}

bool OwnedFolder::prepare(const QString &path, const QStringList &fileNames, QString *error)
{
    const QFileInfo folder(path);
    if (isTaken(folder) && !isOwned(path)) {
        if (error)
            *error = QStringLiteral("%1 is not a folder of the launcher").arg(path);
        return false;
    }
    if (!folder.isDir() && !QDir().mkpath(path)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    QStringList names = listedNames(path);
    bool changed = !isOwned(path);
    for (const QString &name : fileNames) {
        if (SafeName::isSafe(name) && name.compare(markerName(), Qt::CaseInsensitive) != 0 && !names.contains(name)) {
            names << name;
            changed = true;
        }
    }
    return !changed || writeMarker(path, names, error);
}

QString OwnedFolder::retire(const QString &path, const QStringList &fileNames)
{
    if (!isOwned(path))
        return QString();
    // Recorded before the rename: a clean-up cut short finishes at the next
    // start from what the marker lists. Without room for it the names listed
    // so far still go.
    prepare(path, fileNames);
    const QString doomed = path + QStringLiteral(".old-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    return QDir().rename(path, doomed) ? doomed : path;
}

bool OwnedFolder::removeListedFiles(const QString &path)
{
    const QFileInfo folder(path);
    if (!isTaken(folder))
        return true;
    if (!isOwned(path))
        return false;
    const QDir dir(path);
    for (const QString &name : listedNames(path)) {
        for (const QString &file : {name, name + QStringLiteral(".resume")}) {
            const QFileInfo entry(dir.filePath(file));
            // A link goes as a link; a folder under a listed name is not ours.
            if (isLinkLike(entry) || entry.isFile())
                QFile::remove(entry.filePath());
        }
    }
    // The marker last: a clean-up killed before it is finished at the next start.
    QFile::remove(dir.filePath(markerName()));
    return QDir(folder.absolutePath()).rmdir(folder.fileName());
}

QStringList OwnedFolder::leftovers(const QString &parent, const QStringList &names)
{
    QStringList alternatives;
    for (const QString &name : names) {
        for (const QString &candidate : candidates(name))
            alternatives << QRegularExpression::escape(candidate);
    }
    const QRegularExpression retired(QStringLiteral("^(%1)\\.old-[0-9]+$").arg(alternatives.join(QLatin1Char('|'))));
    QStringList found;
    const QDir dir(parent);
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (retired.match(entry).hasMatch() && isOwned(dir.absoluteFilePath(entry)))
            found << dir.absoluteFilePath(entry);
    }
    return found;
}

} // namespace Orvane
