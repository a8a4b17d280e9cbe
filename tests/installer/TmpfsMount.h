#pragma once

#include <QString>

// A small tmpfs over a folder for the test's life: a real disk that fills up.
// Needs root (tests run as root); mounted() says whether it worked.
class TmpfsMount
{
public:
    TmpfsMount(const QString &dir, const QString &size);
    ~TmpfsMount();

    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    QString m_dir;
    bool m_mounted = false;
    QString m_error;
};
