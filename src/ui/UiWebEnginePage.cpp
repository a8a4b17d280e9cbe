#include "ui/UiWebEnginePage.h"

#include <QDebug>
#include <QDesktopServices>

namespace Orvane {

UiWebEnginePage::UiWebEnginePage(QObject *parent)
    : QWebEnginePage(parent)
{
}

bool UiWebEnginePage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    qDebug().nospace() << "acceptNavigationRequest(" << url << "," << type << "," << isMainFrame << ")";
    if (type == QWebEnginePage::NavigationTypeLinkClicked) {
        QDesktopServices::openUrl(url);
        return false;
    }
    return true;
}

} // namespace Orvane
