#include "netqt/HttpDocument.h"

#include <memory>

#include "netqt/HttpClient.h"

namespace NetQt {

HttpDocument HttpDocument::get(HttpClient &client, const QUrl &url, int timeoutMs, qint64 maxBytes)
{
    // The callbacks only record: whatever the caller does with the outcome
    // (a failure report waits in a nested event loop of its own) happens after
    // the reply's signals are over, not inside them.
    const auto outcome = std::make_shared<HttpDocument>();
    // A read without a deadline is what this class exists to prevent.
    if (timeoutMs <= 0)
        timeoutMs = kFallbackTimeoutMs;
    client.get(url.toString())
        .maxBodyBytes(maxBytes)
        .timeoutMs(timeoutMs)
        .subscribe(CallbackKind::Finished, BytesCallback([outcome](QByteArray body) {
                       outcome->m_ok = true;
                       outcome->m_body = body;
                   }))
        .subscribe(CallbackKind::Error, BytesCallback([outcome](QByteArray error) {
                       outcome->m_ok = false;
                       outcome->m_body.clear();
                       outcome->m_error = QString::fromLocal8Bit(error);
                   }))
        .subscribe(CallbackKind::Timeout, VoidCallback([outcome, timeoutMs] {
                       outcome->m_ok = false;
                       outcome->m_timedOut = true;
                       outcome->m_body.clear();
                       outcome->m_error = timeoutText(timeoutMs);
                   }))
        .blocking(true)
        .exec();
    if (!outcome->m_ok && outcome->m_error.isEmpty())
        outcome->m_error = QStringLiteral("No reply");
    return *outcome;
}

QString HttpDocument::timeoutText(int timeoutMs)
{
    return QStringLiteral("No complete reply within %1 ms").arg(timeoutMs);
}

} // namespace NetQt
