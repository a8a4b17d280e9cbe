#pragma once

// The main window of the launcher against the local publisher service: one
// installation folder per test function and data row, the window opened on
// demand, message boxes and process exits recorded.
#include "../publisher/PublisherFixture.h"
#include "../support/GameInstallerTestAccess.h"
#include "BrowserRecorder.h"
#include "ContentLayout.h"
#include "UiFixture.h"
#include "archive/SevenZipCommand.h"
#include "config/LauncherConfigurator.h"
#include "config/LauncherSettings.h"
#include "downloader/MultithreadedDownloader.h"
#include "installer/GameInstaller.h"
#include "platform/Constants.h"
#include "platform/Platform.h"
#include "ui/CommonSettingsWindow.h"
#include "ui/LauncherMain.h"
#include "ui/OrvaneLauncher.h"
#include "ui/UIController.h"
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QWebEngineView>
#include <QtTest>
#include <sys/mount.h>

using namespace Orvane;

class MainWindowFixture : public QObject
{
    Q_OBJECT

protected:
    UiFixture m_fixture;
    PublisherFixture m_publisher;
    QString m_installDir;
    std::unique_ptr<OrvaneLauncher> m_window;
    QList<int> m_exits;

    QString config(const QString &key) const { return LauncherConfigurator::instance()->value(key); }

    // Configuration of an installation that talks to the local service.
    bool loadConfig(const QJsonObject &extra = {})
    {
        return m_fixture.loadInstallation(m_publisher.url(""), m_installDir, "1", extra);
    }
    OrvaneLauncher *openWindow()
    {
        m_window = std::make_unique<OrvaneLauncher>();
        m_window->setProcessExit([this](int code) { m_exits << code; });
        m_window->show();
        return m_window.get();
    }
    // Failure reports the logging service received for a step.
    QList<QJsonObject> reports(int step)
    {
        QList<QJsonObject> found;
        QFile file(m_publisher.service()->reportsFile());
        if (!file.open(QIODevice::ReadOnly))
            return found;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject report = QJsonDocument::fromJson(line).object().value("report").toObject();
            if (report.value("step").toVariant().toInt() == step && report.contains("error_content"))
                found << report;
        }
        return found;
    }
    void makeGameFolder() { QVERIFY(QDir().mkpath(m_installDir + '/' + kGameFolderName)); }

    // QtTest runs these for every class derived from the fixture.
private slots:
    void initTestCase()
    {
        QVERIFY2(m_publisher.buildContent(), qPrintable(m_publisher.lastError()));
        QVERIFY2(m_publisher.startService(), qPrintable(m_publisher.lastError()));
    }
    void init()
    {
        m_installDir =
            m_fixture.path(QString("install %1 %2").arg(QTest::currentTestFunction(), QTest::currentDataTag()));
        QDir(m_installDir).removeRecursively();
        QVERIFY(QDir().mkpath(m_installDir));
        m_exits.clear();
        m_fixture.dialogs.clear();
        m_fixture.answerYes = false;
    }
    void cleanup()
    {
        m_window.reset();
        LauncherConfigurator::instance()->waitForPendingSaves();
    }
};
