#pragma once

#include <QString>
#include <QTemporaryDir>

// Points HOME and the XDG folders at a temporary folder for the test's life,
// so that "orvane.log" and anything else the engine stores stays out of the
// real user's folders. Create it before anything touches those locations.
class IsolatedHome
{
public:
    IsolatedHome();

    QString path() const;
    QString localLogText() const;

private:
    QTemporaryDir m_dir;
};
