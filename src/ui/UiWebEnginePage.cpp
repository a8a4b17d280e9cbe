#include "ui/UiWebEnginePage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWebEngineSettings>
#include <QWidget>

namespace Orvane {

namespace {

// What a frame inside the page may show without leaving the browser engine:
// empty and inline documents. None of it reaches the desktop.
bool isInlineFrameContent(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("about") || scheme == QLatin1String("data") || scheme == QLatin1String("blob");
}

// A data: address can be megabytes; the log gets its start.
QString shortened(const QUrl &url)
{
    constexpr int MaxLoggedChars = 200;
    const QString text = url.toString();
    return text.size() <= MaxLoggedChars ? text : text.left(MaxLoggedChars) + QStringLiteral("...");
}

} // namespace

UiWebEnginePage::UiWebEnginePage(QObject *parent)
    : QWebEnginePage(parent)
{
    QWebEngineSettings *s = settings();
    // A page that got loaded from the disk must neither read other files nor
    // send anything to the network.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // Pop-ups are refused in createWindow, where each kind is logged once;
    // Chromium's own blocker would drop a script's window.open unseen.
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    // An address Qt WebEngine cannot load itself (steam:, smb:, mailto:, ...)
    // is handed to the system only when acceptNavigationRequest accepts it,
    // which it never does. Qt's own filters would drop some of them without
    // asking, and then without a line in the log: every attempt goes through
    // the one decision below instead.
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    // The player's own clicks and key presses in the view are what makes a
    // link navigation theirs; Qt WebEngine does not say whether a script
    // started it.
    QCoreApplication::instance()->installEventFilter(this);
}

UiWebEnginePage::~UiWebEnginePage()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool UiWebEnginePage::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QUrl UiWebEnginePage::loadableAddress(const QUrl &configured)
{
    if (configured.isEmpty() || isWebAddress(configured))
        return configured;
    refuse(configured, "page address from the server is not an http or https address");
    return QUrl();
}

bool UiWebEnginePage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    const char *refusal = nullptr;
    bool toBrowser = false;
    if (type == QWebEnginePage::NavigationTypeLinkClicked) {
        // Taken even when the address is refused: one click opens at most
        // one link, so a script clicking along cannot ride on it.
        const bool byPlayer = takeUserGesture();
        if (!isWebAddress(url))
            refusal = "link to an address that is not http or https";
        else if (!byPlayer)
            refusal = "link click without the player's click or key press";
        else
            toBrowser = true;
    } else if (!isWebAddress(url) && (isMainFrame || !isInlineFrameContent(url))) {
        refusal = "navigation to an address that is not http or https";
    }
    // A script repeating a refused attempt does not fill the log.
    if (refusal && m_refused.contains(refusalKey(url, refusal)))
        return false;
    qDebug().nospace() << "acceptNavigationRequest(" << shortened(url) << "," << type << "," << isMainFrame << ")";
    if (refusal) {
        refuse(url, refusal);
        return false;
    }
    if (toBrowser)
        QDesktopServices::openUrl(url);
    return !toBrowser;
}

QWebEnginePage *UiWebEnginePage::createWindow(QWebEnginePage::WebWindowType type)
{
    // Qt does not tell the address of the window to be; the page keeps its
    // links in its own frame or they are not followed.
    Q_UNUSED(type)
    refuse(QUrl(), "a new window (window.open or a link to another window)");
    return nullptr;
}

bool UiWebEnginePage::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        const auto button = static_cast<QMouseEvent *>(event)->button();
        if ((button == Qt::LeftButton || button == Qt::MiddleButton) && isInsideView(watched)) {
            m_userGesturePending = true;
            m_sinceUserInput.start();
        }
        break;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Enter follows the focused link; Space only scrolls.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && isInsideView(watched)) {
            m_userGesturePending = true;
            m_sinceUserInput.start();
        }
        break;
    }
    case QEvent::TouchEnd:
        if (isInsideView(watched)) {
            m_userGesturePending = true;
            m_sinceUserInput.start();
        }
        break;
    default: break;
    }
    return false;
}

bool UiWebEnginePage::isInsideView(QObject *watched) const
{
    QWidget *shown = view();
    auto *widget = qobject_cast<QWidget *>(watched);
    return shown && widget && (widget == shown || shown->isAncestorOf(widget));
}

bool UiWebEnginePage::takeUserGesture()
{
    const bool fresh =
        m_userGesturePending && m_sinceUserInput.isValid() && m_sinceUserInput.elapsed() <= UserGestureMs;
    m_userGesturePending = false;
    return fresh;
}

QString UiWebEnginePage::refusalKey(const QUrl &url, const char *reason)
{
    return QString::fromLatin1(reason) + QLatin1Char(' ') + url.toString().left(2048);
}

void UiWebEnginePage::refuse(const QUrl &url, const char *reason)
{
    const QString key = refusalKey(url, reason);
    if (m_refused.contains(key) || m_refused.size() >= MaxRememberedRefusals)
        return;
    m_refused.insert(key);
    if (url.isEmpty())
        qWarning().noquote() << "news page: refused" << reason;
    else
        qWarning().noquote() << "news page: refused" << shortened(url) << "-" << reason;
}

} // namespace Orvane
