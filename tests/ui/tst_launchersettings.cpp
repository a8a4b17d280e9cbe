// The player's choices announce themselves once stored and only when they
// really change, whoever changes them (a setter, a bare write to the store, a
// load); the speed limit reaches both download engines through the one
// connection of the launcher's composition, with no window involved.
#include "UiFixture.h"
#include "config/LauncherConfigurator.h"
#include "config/LauncherSettings.h"
#include "downloader/MultithreadedDownloader.h"
#include "installer/GameInstaller.h"
#include "installer/GameRepair.h"
#include "platform/Constants.h"
#include "ui/LauncherMain.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QtTest>

using namespace Orvane;

class TestLauncherSettings : public QObject
{
    Q_OBJECT

    UiFixture m_fixture;
    QString m_key;
    QStringList m_storedWhenAnnounced;

    static LauncherSettings *settings() { return LauncherSettings::instance(); }
    static LauncherConfigurator *store() { return LauncherConfigurator::instance(); }
    bool load(QJsonObject values)
    {
        values.insert("pf", "3");
        values.insert("channel_id", "7");
        values.insert("logServerUrl", "http://127.0.0.1:9");
        return m_fixture.loadConfig(values);
    }
    static QMetaProperty property(const char *name)
    {
        return settings()->metaObject()->property(settings()->metaObject()->indexOfProperty(name));
    }
    // The limit each engine applies: the download's and the repair's.
    static QList<qint64> engineRates(const GameInstaller &installer)
    {
        return {installer.downloader()->speedLimit(), installer.repair()->downloader()->speedLimit()};
    }

private slots:
    // What the store held when a choice was announced.
    void recordStored() { m_storedWhenAnnounced << store()->value(m_key); }

    void init()
    {
        QVERIFY(load({}));
        m_storedWhenAnnounced.clear();
    }
    void cleanup()
    {
        // No login entry left behind.
        settings()->setAutoStart(false);
    }

    void choiceAnnouncedOnceStored_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("chosen");
        QTest::addColumn<QString>("storedText");
        // Written by another part straight into the store: the default again.
        QTest::addColumn<QString>("writtenBack");
        QTest::addColumn<QVariant>("readBack");
        QTest::newRow("start with the system")
            << QByteArray("autoStart") << LauncherSettings::kAutoStartKey << QVariant(true) << "1"
            << "0" << QVariant(false);
        QTest::newRow("show on game exit") << QByteArray("showLauncherOnGameExit")
                                           << LauncherSettings::kShowLauncherOnGameExitKey << QVariant(false) << "0"
                                           << "1" << QVariant(true);
        QTest::newRow("close to tray") << QByteArray("closeToTray") << LauncherSettings::kCloseToTrayKey
                                       << QVariant(true) << "1"
                                       << "0" << QVariant(false);
        QTest::newRow("speed limit") << QByteArray("downloadSpeedLimitKb") << LauncherSettings::kDownloadSpeedLimitKey
                                     << QVariant(300) << "300"
                                     << "0" << QVariant(0);
    }
    void choiceAnnouncedOnceStored()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, key);
        QFETCH(QVariant, chosen);
        QFETCH(QString, storedText);
        QFETCH(QString, writtenBack);
        QFETCH(QVariant, readBack);
        const QMetaProperty choice = property(name);
        QVERIFY(choice.isValid() && choice.hasNotifySignal());
        m_key = key;
        QVERIFY(QObject::connect(settings(), choice.notifySignal(), this,
                                 metaObject()->method(metaObject()->indexOfSlot("recordStored()"))));
        QSignalSpy announced(settings(), ("2" + choice.notifySignal().methodSignature()).constData());
        QVERIFY(announced.isValid());

        QVERIFY(settings()->setProperty(name, chosen));
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.at(0).at(0), chosen);
        QCOMPARE(m_storedWhenAnnounced, QStringList{storedText});

        // The same choice again, by the setter or written into the store, is no change.
        QVERIFY(settings()->setProperty(name, chosen));
        QCOMPARE(store()->setValue(key, storedText), 0);
        QCOMPARE(announced.count(), 1);

        // Whoever writes the store, the choice announces what it now is.
        QCOMPARE(store()->setValue(key, writtenBack), 0);
        QCOMPARE(announced.count(), 2);
        QCOMPARE(announced.at(1).at(0), readBack);
        QCOMPARE(settings()->property(name), readBack);
        QObject::disconnect(settings(), nullptr, this, nullptr);
    }

    // A load announces what it changed; a text that means what was there
    // (an absent flag that defaults to what "0" said) is no change.
    void loadAnnouncesWhatItChanged()
    {
        QVERIFY(load({{"downloadSpeedLimit", "200"}, {"closeToTray", "0"}, {"gameInstallDir", m_fixture.path("a")}}));
        QSignalSpy limitKb(settings(), &LauncherSettings::downloadSpeedLimitKbChanged);
        QSignalSpy limitBytes(settings(), &LauncherSettings::downloadSpeedLimitChanged);
        QSignalSpy tray(settings(), &LauncherSettings::closeToTrayChanged);
        QSignalSpy showOnExit(settings(), &LauncherSettings::showLauncherOnGameExitChanged);
        QSignalSpy folder(settings(), &LauncherSettings::installDirChanged);

        QVERIFY(load({{"downloadSpeedLimit", "800"}, {"gameInstallDir", m_fixture.path("b")}}));
        QCOMPARE(limitKb.count(), 1);
        QCOMPARE(limitKb.at(0).at(0).toInt(), 800);
        QCOMPARE(limitBytes.count(), 1);
        QCOMPARE(limitBytes.at(0).at(0).toLongLong(), qint64(800) * 1024);
        QCOMPARE(folder.count(), 1);
        QCOMPARE(folder.at(0).at(0).toString(), m_fixture.path("b"));
        QCOMPARE(tray.count(), 0);
        QCOMPARE(showOnExit.count(), 0);

        QVERIFY(load({{"downloadSpeedLimit", "800"}, {"gameInstallDir", m_fixture.path("b")}}));
        QCOMPARE(limitKb.count(), 1);
        QCOMPARE(folder.count(), 1);
    }

    // The stored limit holds from the start; every later change, from the
    // settings, a bare write or a configuration loaded afterwards, reaches
    // the download engine and the repair's at once.
    void speedLimitReachesBothEngines()
    {
        QVERIFY(load({{"downloadSpeedLimit", "200"}}));
        GameInstaller installer;
        QCOMPARE(engineRates(installer), (QList<qint64>{0, 0}));
        LauncherMain::applySettings(settings(), &installer);
        QCOMPARE(engineRates(installer), (QList<qint64>{200 * 1024, 200 * 1024}));

        settings()->setDownloadSpeedLimitKb(750);
        QCOMPARE(engineRates(installer), (QList<qint64>{750 * 1024, 750 * 1024}));
        QCOMPARE(store()->setValue(LauncherSettings::kDownloadSpeedLimitKey, "0"), 0);
        QCOMPARE(engineRates(installer), (QList<qint64>{0, 0}));
        QVERIFY(load({{"downloadSpeedLimit", "300"}}));
        QCOMPARE(engineRates(installer), (QList<qint64>{300 * 1024, 300 * 1024}));
        // A negative number in the file is no limit, not a broken one.
        QVERIFY(load({{"downloadSpeedLimit", "-5"}}));
        QCOMPARE(engineRates(installer), (QList<qint64>{0, 0}));
    }
};

QTEST_GUILESS_MAIN(TestLauncherSettings)
#include "tst_launchersettings.moc"
