#pragma once

#include "reporting/Dialogs.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

// A private HOME, XDG folders and runtime folder for a GUI test (WebEngine,
// QML and the autostart entry write there), a "configure.dll" beside the test
// program loaded into the configuration, and a recording stand-in for the
// message boxes that answers questions as told.
class UiFixture
{
public:
    UiFixture();
    ~UiFixture();

    QString home() const { return m_dir.path(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Writes the configuration and loads it; false when the load failed.
    bool loadConfig(const QJsonObject &values);
    // The configuration of an installation in `installDir` that talks to the
    // local service at `serviceUrl`, with `extra` values over it.
    bool loadInstallation(const QString &serviceUrl, const QString &installDir, const QString &launcherVersion,
                          const QJsonObject &extra = {});

    QList<Orvane::Dialogs::Message> dialogs;
    bool answerYes = true;
    QStringList dialogTexts() const;

private:
    QTemporaryDir m_dir;
};
