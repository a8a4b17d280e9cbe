// When the open launcher asks for a version check: every period, when the
// network comes back (not while it stays up or goes away), and never while
// the installation is busy; a check held back then comes once the business
// is over, remembering that the network came back meanwhile.
#include "installer/VersionWatch.h"
#include "platform/NetworkStatus.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Orvane;

class TestVersionWatch : public QObject
{
    Q_OBJECT

    bool m_online = true;
    bool m_busy = false;

private slots:
    void init()
    {
        m_online = true;
        m_busy = false;
        NetworkStatus::setProbe([this] { return m_online; });
    }
    void cleanup() { NetworkStatus::setProbe(nullptr); }

    void networkChanges_data()
    {
        QTest::addColumn<bool>("onlineAtStart");
        QTest::addColumn<bool>("onlineLater");
        QTest::addColumn<int>("checks");
        QTest::newRow("comes back") << false << true << 1;
        QTest::newRow("stays up") << true << true << 0;
        QTest::newRow("goes away") << true << false << 0;
        QTest::newRow("stays away") << false << false << 0;
    }
    void networkChanges()
    {
        QFETCH(bool, onlineAtStart);
        QFETCH(bool, onlineLater);
        QFETCH(int, checks);
        m_online = onlineAtStart;
        VersionWatch watch([this] { return m_busy; });
        watch.setIntervals(3600000, 20, 50);
        QSignalSpy due(&watch, &VersionWatch::checkDue);
        watch.start();
        QTest::qWait(100);
        m_online = onlineLater;
        QTest::qWait(300);
        QCOMPARE(due.count(), checks);
        if (checks)
            QCOMPARE(due.first().first().toBool(), true);
    }

    void periodicCheck()
    {
        VersionWatch watch([this] { return m_busy; });
        watch.setIntervals(100, 20, 50);
        QSignalSpy due(&watch, &VersionWatch::checkDue);
        QTest::qWait(300);
        QCOMPARE(due.count(), 0); // nothing before start()
        watch.start();
        QTRY_VERIFY_WITH_TIMEOUT(due.count() >= 2, 5000);
        QCOMPARE(due.first().first().toBool(), false);
    }

    void busyInstallationHoldsTheCheckBack()
    {
        VersionWatch watch([this] { return m_busy; });
        watch.setIntervals(100, 20, 50);
        QSignalSpy due(&watch, &VersionWatch::checkDue);
        m_busy = true;
        m_online = false;
        watch.start();
        QTest::qWait(100);
        m_online = true; // comes back while a download runs
        QTest::qWait(600);
        QCOMPARE(due.count(), 0);
        m_busy = false;
        QTRY_VERIFY_WITH_TIMEOUT(due.count() >= 1, 5000);
        // The held-back check knows the network came back: the news page is
        // reloaded then.
        QCOMPARE(due.first().first().toBool(), true);
        // One check for everything that piled up, not one per missed period.
        QTest::qWait(60);
        QCOMPARE(due.count(), 1);
    }
};

QTEST_MAIN(TestVersionWatch)
#include "tst_versionwatch.moc"
