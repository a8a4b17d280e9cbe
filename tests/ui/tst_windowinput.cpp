// The frameless window under the mouse: dragged by the left button, and the
// main button sinking with a smaller text while it is held.
#include "../support/GameInstallerTestAccess.h"
#include "UiFixture.h"
#include "installer/GameInstaller.h"
#include "ui/OrvaneLauncher.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QtTest>

using namespace Orvane;

// Each test gets a new window built in init and destroyed in cleanup, with the install folder set
// to the fixture's home.
class TestWindowInput : public QObject
{
    Q_OBJECT

    UiFixture m_fixture;
    std::unique_ptr<OrvaneLauncher> m_window;

    // Derives the local position from the global one and delivers the event synchronously to the
    // window itself, not to a child widget.
    void send(QEvent::Type type, const QPoint &global, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent event(type, m_window->mapFromGlobal(global), global, button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &event);
    }

private slots:
    void init()
    {
        QVERIFY(m_fixture.loadConfig({{"pf", "3"},
                                      {"channel_id", "7"},
                                      {"logServerUrl", "http://127.0.0.1:9"},
                                      {"gameInstallDir", m_fixture.home()}}));
        m_window = std::make_unique<OrvaneLauncher>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    void leftButtonDragsTheWindow()
    {
        // The move may be applied later by the window system, hence the polling compare.
        m_window->move(40, 30);
        QTRY_COMPARE(m_window->pos(), QPoint(40, 30));
        const QPoint grab = m_window->frameGeometry().topLeft() + QPoint(300, 20); // in the title bar
        send(QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, grab + QPoint(25, 15), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, grab + QPoint(60, 45), Qt::NoButton, Qt::LeftButton);
        // Worked numbers: the window starts at 40,30 and the total offset from the press point is
        // 60,45, giving 100,75. The intermediate move must not add its offset a second time.
        QCOMPARE(m_window->pos(), QPoint(100, 75));
        send(QEvent::MouseButtonRelease, grab + QPoint(60, 45), Qt::LeftButton, Qt::NoButton);

        // Another button does not drag, also not with the last drag's offset.
        const QPoint elsewhere = m_window->frameGeometry().topLeft() + QPoint(500, 200);
        // A right-button press and move must neither drag nor reuse the left drag's stored offset.
        send(QEvent::MouseButtonPress, elsewhere, Qt::RightButton, Qt::RightButton);
        send(QEvent::MouseMove, elsewhere + QPoint(30, 30), Qt::NoButton, Qt::RightButton);
        QCOMPARE(m_window->pos(), QPoint(100, 75));
        send(QEvent::MouseButtonRelease, elsewhere + QPoint(30, 30), Qt::RightButton, Qt::NoButton);
    }

    void mainButtonSinksWhileHeld()
    {
        // Playing: the button can be pressed and a click does nothing.
        GameInstallerTestAccess::setStatus(m_window->gameInstaller(), Playing);
        QPushButton *button = m_window->form().showButton;
        QVERIFY(button->isEnabled());
        const QRect rest = button->geometry();
        // The resting geometry that the pressed state must return to exactly.
        QCOMPARE(rest, QRect(860, 610, 277, 59));
        QTest::mousePress(button, Qt::LeftButton);
        // 22 × 0.85 = 18.7, which is stored as 18, so the size is truncated, not rounded.
        QCOMPARE(button->font().pointSize(), 18); // 22 × 0.85
        // While held, the button shifts by 2,2. The move may not be immediate, so it is polled.
        QTRY_COMPARE(button->geometry().topLeft(), QPoint(862, 612));
        QCOMPARE(button->size(), QSize(277, 59)); // never below its minimum
        QTest::mouseRelease(button, Qt::LeftButton);
        QCOMPARE(button->font().pointSize(), 22);
        QTRY_COMPARE(button->geometry(), rest);
        // Pressing and releasing while playing leaves the status unchanged.
        QCOMPARE(m_window->gameInstaller()->GetGameStatus(), Playing);
    }
};

// The widgets need a full application, unlike the tray test.
QTEST_MAIN(TestWindowInput)
#include "tst_windowinput.moc"
