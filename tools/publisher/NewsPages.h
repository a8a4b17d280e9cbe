#pragma once

#include <QString>

namespace OrvanePublisher {

// The publisher's page for the launcher's embedded web view: a news page with
// links (which the launcher must hand to the system browser, also from inside
// an embedded frame), the user agreement and the privacy policy. Self-contained
// HTML, no scripts or resources from elsewhere.
class NewsPages
{
public:
    static bool write(const QString &dir, QString *error);

private:
    static QByteArray indexPage();
    static QByteArray framePage();
    static QByteArray textPage(const QString &title, const QString &body);
};

} // namespace OrvanePublisher
