#pragma once

#include <QString>
#include <QTemporaryDir>

// A real small file system for tests that need a full disk or a read-only
// one: a tmpfs mounted on a temporary folder (root only), filled to the last
// block on demand and unmounted when the object goes.
class TmpfsMount
{
public:
    explicit TmpfsMount(const QString &size = QStringLiteral("1m"));
    ~TmpfsMount();

    static bool isRoot();
    // False with `error` set when the mount failed.
    bool mount(QString *error);
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // Writes a filler file until the file system reports no space; true once
    // a write has been refused.
    bool fill();
    bool remountReadOnly();

private:
    static bool run(const QStringList &arguments, QString *error = nullptr);

    QString m_size;
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

// In a test function: a mount that cannot be made fails the test when the
// test runs as root, and skips it (saying why) otherwise.
#define TMPFS_MOUNT_OR_SKIP(mountObject)                                                                               \
    do {                                                                                                               \
        if (!TmpfsMount::isRoot())                                                                                     \
            QSKIP("needs root to mount a small tmpfs (the real full or read-only disk of this test)");                 \
        QString mountError_;                                                                                           \
        if (!(mountObject).mount(&mountError_))                                                                        \
            QFAIL(qPrintable(QStringLiteral("cannot mount a tmpfs: ") + mountError_));                                 \
    } while (false)
