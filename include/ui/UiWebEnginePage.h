#pragma once

#include <QWebEnginePage>

namespace Orvane {

// The page of the main window's news view. A link the user clicks opens in
// the system's browser (QDesktopServices) and the page stays where it is;
// every other navigation (scripts, forms, reloads, redirects) happens inside.
class UiWebEnginePage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit UiWebEnginePage(QObject *parent);

protected:
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;
};

} // namespace Orvane
