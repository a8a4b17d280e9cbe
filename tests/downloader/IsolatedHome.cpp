/*
 * Points HOME and the three XDG folders at one temporary folder, and reads back the local log
 * written there.
 */
#include "IsolatedHome.h"

#include "reporting/LocalLogger.h"

#include <QDir>
#include <QFile>

IsolatedHome::IsolatedHome()
{
    // `m_dir` is built before this body runs, so its path exists when exported.
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(m_dir.path()).filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", QDir(m_dir.path()).filePath("data").toUtf8());
    qputenv("XDG_CACHE_HOME", QDir(m_dir.path()).filePath("cache").toUtf8());
}

QString IsolatedHome::path() const
{
    return m_dir.path();
}

QString IsolatedHome::localLogText() const
{
    QFile file(Orvane::LocalLogger::instance()->filePath());
    // Returns an empty string when the log file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
