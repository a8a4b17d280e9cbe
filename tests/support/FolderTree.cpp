/*
 * Walks every entry below root, hidden and system ones included, and maps its path relative to
 * root to a marker. A link is tested before a folder, so a link to a folder is recorded as a link
 * and not entered. A file maps to its bytes, behind "x:" or "f:" when marks is On.
 */
#include "FolderTree.h"

#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

QMap<QString, QByteArray> folderTree(const QString &root, ProgramMarks marks)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = QDir(root).relativeFilePath(info.filePath());
        if (info.isSymLink())
            tree[name] = "<link to " + info.symLinkTarget().toUtf8() + ">";
        else if (info.isDir())
            tree[name] = "<folder>";
        else if (marks == ProgramMarks::On)
            tree[name] = (info.isExecutable() ? "x:" : "f:") + readFile(info.filePath());
        else
            tree[name] = readFile(info.filePath());
    }
    return tree;
}
