#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

class QEventLoop;

class QSocketNotifier;

namespace Orvane {
class OrvaneLauncher;
}

// Lets a test drive a launcher process the way a player would: commands come
// in on standard input, one a line, and each gets one JSON line on standard
// output.
//
//   state          what the player sees: status, window, main button, texts;
//                  "statuses" lists every status the installer went through,
//                  also those too short to be seen (an instant unpacking);
//                  "repairResult" is the result line of a file check, also
//                  while the window is in the tray
//   click NAME     a real mouse click on the window's button NAME, right
//                  after the reply
//   tray           a click on the tray icon (the player brings the window back)
//   tray-menu TEXT the tray menu's entry TEXT, right after the reply
//   hide           hides the window as going to a system tray does
//   close-settings closes the settings window
//   scroll-settings scrolls the settings page to its end
//   settings-click NAME  clicks the settings page's button NAME (objectName)
//   settings-choose NAME N  picks entry N of the settings page's box NAME
//   speed-limit N  moves the settings page's speed slider to N KB/s
//   continue       ends holdStartup()
class WindowDriver : public QObject
{
    Q_OBJECT
public:
    WindowDriver(Orvane::OrvaneLauncher *window, int inputFd, QObject *parent = nullptr);

    // Keeps the shown window in its state before the start-up checks (what
    // the player sees while they run) until "continue" arrives.
    void holdStartup();

private:
    void onReadable();
    QJsonObject execute(const QString &line);
    QJsonObject state() const;
    QJsonObject click(const QString &name);

    Orvane::OrvaneLauncher *m_window;
    int m_fd;
    QSocketNotifier *m_notifier;
    QByteArray m_pending;
    QEventLoop *m_hold = nullptr;
    QJsonArray m_statuses;
};
