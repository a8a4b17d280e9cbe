#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "netqt/ReplySizeLimit.h"

namespace NetQt {

class HttpClient;

// A small document (configuration, manifest, file list, version file) read
// whole into memory by one blocking GET. Every such read has a deadline and a
// size limit, and asks for the bytes as sent, so a server that never answers,
// sends without end or sends a gzip bomb costs the caller at most the
// deadline and the limit.
class HttpDocument
{
public:
    // Enough for the largest file list of a game, far below harm.
    static constexpr qint64 kMaxBytes = ReplySizeLimit::kDefaultMaxBytes;

    // Taken for a `timeoutMs` of 0 or less: every document read has a deadline.
    static constexpr int kFallbackTimeoutMs = 30000;

    // Waits in a nested event loop until the reply has finished, failed or
    // passed `timeoutMs` (the whole request, from sending to the last byte).
    static HttpDocument get(HttpClient &client, const QUrl &url, int timeoutMs, qint64 maxBytes = kMaxBytes);

    bool ok() const { return m_ok; }
    bool timedOut() const { return m_timedOut; }
    // The body when ok(), empty otherwise.
    const QByteArray &body() const { return m_body; }
    // Why it failed: the network's error text, the size limit's, or the deadline's.
    const QString &error() const { return m_error; }

    static QString timeoutText(int timeoutMs);

private:
    bool m_ok = false;
    bool m_timedOut = false;
    QByteArray m_body;
    QString m_error;
};

} // namespace NetQt
