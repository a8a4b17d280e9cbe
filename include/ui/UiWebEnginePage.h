#pragma once

#include <QElapsedTimer>
#include <QSet>
#include <QWebEnginePage>

namespace Orvane {

// The page of the main window's news view. A link the player clicks opens in
// the system's browser (QDesktopServices) and the page stays where it is;
// navigations the page makes itself to web addresses happen inside.
//
// The page is the publisher's, served from the network, so it is not trusted
// with the desktop: only http and https addresses ever reach the system's
// opener, and only when the player really clicked or pressed a key in the
// view just before. Clicks a script fakes, other schemes (steam:, smb:,
// file:, data:, ...) and new windows are refused and logged once per address.
class UiWebEnginePage : public QWebEnginePage
{
    Q_OBJECT
public:
    // How long after the player's click or key press in the view a link
    // navigation still counts as theirs. Chromium asks for the navigation a
    // few milliseconds after the click; a slow machine may take longer.
    static constexpr int UserGestureMs = 2000;
    // Distinct refused addresses remembered for "log once"; beyond it a page
    // that keeps inventing addresses is not logged any further.
    static constexpr int MaxRememberedRefusals = 256;

    explicit UiWebEnginePage(QObject *parent);
    ~UiWebEnginePage() override;

    // http or https with a host: the only addresses the view shows or hands
    // to the system's browser.
    static bool isWebAddress(const QUrl &url);
    // The address to load for the page address the server configured: the
    // address itself when it is a web address, otherwise an empty one (the
    // view stays hidden over the background picture), which is logged.
    QUrl loadableAddress(const QUrl &configured);

protected:
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(QWebEnginePage::WebWindowType type) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isInsideView(QObject *watched) const;
    bool takeUserGesture();
    static QString refusalKey(const QUrl &url, const char *reason);
    void refuse(const QUrl &url, const char *reason);

    QElapsedTimer m_sinceUserInput;
    bool m_userGesturePending = false;
    QSet<QString> m_refused;
};

} // namespace Orvane
