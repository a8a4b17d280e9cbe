#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Stands in for the system browser: registered with
// QDesktopServices::setUrlHandler, it receives every URL of its scheme.
class BrowserRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void openUrl(const QUrl &url);
};
