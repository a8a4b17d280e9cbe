/*
 * Reads one-line commands from a file descriptor inside the launcher's event loop, runs them
 * against the launcher window and writes one compact JSON reply per command to standard output. A
 * QSocketNotifier wakes onReadable(), which gathers bytes up to each newline and passes each whole
 * line to execute(); state() and click() serve two of the commands. Installer status changes are
 * collected from construction on, so state() also reports statuses that passed too quickly to be
 * seen. holdStartup() blocks in a nested event loop that only the continue command ends, and
 * commands are still answered while it runs.
 */
#include "WindowDriver.h"

#include "installer/GameInstaller.h"
#include "ui/CommonSettingsWindow.h"
#include "ui/OrvaneLauncher.h"
#include "ui/UIController.h"

#include <QAction>
#include <QEventLoop>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>
#include <unistd.h>

using namespace Orvane;

WindowDriver::WindowDriver(OrvaneLauncher *window, int inputFd, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_fd(inputFd)
    , m_notifier(new QSocketNotifier(inputFd, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &WindowDriver::onReadable);
    // Only changes after construction are recorded. Each status is stored as its int value so it
    // fits the JSON array.
    connect(window->gameInstaller(), &GameInstaller::gameStatusChange, this,
            [this](GameStatus status) { m_statuses.append(int(status)); });
}

void WindowDriver::holdStartup()
{
    // The nested loop still delivers notifier events, so commands are read and answered while the
    // caller stays blocked here. m_hold tells execute() that a continue has a loop to end.
    QEventLoop hold;
    m_hold = &hold;
    hold.exec();
    // Cleared so that a later continue answers ok false.
    m_hold = nullptr;
}

void WindowDriver::onReadable()
{
    char buffer[4096];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n <= 0) {
        // The test closed its end: nothing more will come.
        m_notifier->setEnabled(false);
        return;
    }
    // A read may bring part of a line or several lines. Whatever follows the last newline stays in
    // m_pending until the rest arrives.
    m_pending.append(buffer, int(n));
    int end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        // trimmed() also drops a trailing carriage return. Blank lines get no reply.
        const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
        m_pending.remove(0, end + 1);
        if (line.isEmpty())
            continue;
        // Every non-blank line gets exactly one reply, and unknown commands get an error object,
        // so the test can pair replies with commands by order.
        const QByteArray reply = QJsonDocument(execute(line)).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(reply.constData(), 1, size_t(reply.size()), stdout);
        // Standard output to a pipe is fully buffered, so without the flush the test would wait
        // for a reply that sits in the buffer.
        std::fflush(stdout);
    }
}

QJsonObject WindowDriver::execute(const QString &line)
{
    // The line splits at its first space: "settings-choose box 1" gives command "settings-choose"
    // and argument "box 1". With no space the argument is empty.
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    const QString argument = line.section(QLatin1Char(' '), 1);
    if (command == QLatin1String("state"))
        return state();
    if (command == QLatin1String("click"))
        return click(argument);
    if (command == QLatin1String("tray")) {
        // The same handler a single click on the tray icon reaches.
        m_window->onTrayIconActivated(QSystemTrayIcon::Trigger);
        return {{"ok", true}};
    }
    if (command == QLatin1String("tray-menu")) {
        // After the reply: "退出" ends the process.
        const QList<QAction *> actions = m_window->tray()->contextMenu()->actions();
        for (QAction *action : actions) {
            // An exact match on the action's text, so TEXT must be written just as the menu shows
            // it.
            if (action->text() == argument) {
                QTimer::singleShot(0, action, &QAction::trigger);
                return {{"ok", true}};
            }
        }
        return {{"ok", false}, {"error", QStringLiteral("no tray menu entry ") + argument}};
    }
    if (command == QLatin1String("hide")) {
        // Where a system tray exists, this is where the window goes.
        m_window->hide();
        return {{"ok", true}};
    }
    if (command == QLatin1String("close-settings")) {
        m_window->uiController()->settingsWindow()->close();
        return {{"ok", true}};
    }
    if (command == QLatin1String("scroll-settings")) {
        // The player scrolls the settings page to its end.
        QObject *root = m_window->uiController()->settingsWindow()->rootObject();
        const QList<QObject *> items = root ? root->findChildren<QObject *>() : QList<QObject *>();
        for (QObject *item : items) {
            if (item->inherits("QQuickFlickable")) {
                // The end is the largest contentY that still shows content: contentHeight 800 and
                // height 300 give 500. A page shorter than its view gives a negative end, which is
                // clamped to 0.
                const qreal end = item->property("contentHeight").toReal() - item->property("height").toReal();
                item->setProperty("contentY", qMax<qreal>(0, end));
                return {{"ok", true}};
            }
        }
        return {{"ok", false}, {"error", QStringLiteral("no scrollable settings page")}};
    }
    if (command == QLatin1String("settings-click")) {
        // The page's buttons are QML items: their click is their signal.
        QObject *item = m_window->uiController()->settingsWindow()->findPageItem(argument);
        if (!item)
            return {{"ok", false}, {"error", QStringLiteral("no settings item ") + argument}};
        // Queued, so the signal is emitted only once control returns to the event loop, after this
        // reply has been written. ok only says that the emission could be queued.
        return {{"ok", QMetaObject::invokeMethod(item, "clicked", Qt::QueuedConnection)}};
    }
    if (command == QLatin1String("settings-choose")) {
        // "settings-choose closeSettingsComboBox 1": the player picks entry 1.
        QObject *item =
            m_window->uiController()->settingsWindow()->findPageItem(argument.section(QLatin1Char(' '), 0, 0));
        if (!item)
            return {{"ok", false}, {"error", QStringLiteral("no settings item ") + argument}};
        // An index missing from the argument reads as 0. ok is false when the item has no
        // currentIndex property.
        return {{"ok", item->setProperty("currentIndex", argument.section(QLatin1Char(' '), 1).toInt())}};
    }
    if (command == QLatin1String("speed-limit")) {
        QObject *slider =
            m_window->uiController()->settingsWindow()->findPageItem(QStringLiteral("downloadSpeedLimitSlider"));
        if (!slider)
            return {{"ok", false}, {"error", QStringLiteral("no speed slider")}};
        // The property write is not checked, so ok true only means that the slider was found.
        slider->setProperty("value", argument.toInt());
        return {{"ok", true}};
    }
    if (command == QLatin1String("continue")) {
        if (m_hold)
            m_hold->quit();
        // false when no holdStartup() is running, for example on a second continue.
        return {{"ok", m_hold != nullptr}};
    }
    return {{"ok", false}, {"error", QStringLiteral("unknown command: ") + command}};
}

QJsonObject WindowDriver::state() const
{
    Ui::OrvaneLauncherClass &ui = m_window->form();
    // isVisibleTo(m_window) ignores whether the window itself is shown, so a repair result is
    // still read while the window is in the tray. A label hidden inside the window gives an empty
    // string.
    return {{"ok", true},
            {"status", int(m_window->gameInstaller()->GetGameStatus())},
            {"visible", m_window->isVisible()},
            {"minimized", bool(m_window->windowState() & Qt::WindowMinimized)},
            {"trayToolTip", m_window->tray()->toolTip()},
            {"button", ui.showButton->text()},
            {"buttonEnabled", ui.showButton->isEnabled()},
            {"progress", ui.progressBar->value()},
            {"progressVisible", ui.progressBar->isVisible()},
            {"store", ui.downloadStoreLabel->text()},
            {"speed", ui.downloadSpeedLabel->text()},
            {"remain", ui.remainTimeLabel->text()},
            {"paused", ui.downloadControlButton->isChecked()},
            {"installPath", ui.showInstallPathLabel->text()},
            {"title", ui.titleLabel->text()},
            {"repairResult", ui.repairResultLabel->isVisibleTo(m_window) ? ui.repairResultLabel->text() : QString()},
            {"newsVisible", ui.webEngineView->isVisible()},
            {"settingsVisible", m_window->uiController()->settingsWindow()->isVisible()},
            {"statuses", m_statuses}};
}

QJsonObject WindowDriver::click(const QString &name)
{
    // findChild searches all descendants by objectName.
    auto *button = m_window->findChild<QPushButton *>(name);
    if (!button)
        return {{"ok", false}, {"error", QStringLiteral("no button ") + name}};
    // A hidden or disabled button is refused with an error, as the player could not click it
    // either.
    if (!button->isVisible() || !button->isEnabled())
        return {{"ok", false}, {"error", name + QStringLiteral(" cannot be clicked now")}};
    // After the reply: a click may end the process (the close button).
    QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
    return {{"ok", true}};
}
