/*
 * Parses fault switch text into shared state that request handlers read and use up, all behind one
 * mutex. add() splits a switch into name, value and optional count, then stores it either in the
 * transfer faults (stall, drop, 500 on packages or news), in per-route 500 counters, or in the
 * document faults; offline only raises a signal. Handlers consume counted switches through
 * takeError500() and the apply methods, each going through takeCounted(). Changes to transfer
 * faults are announced with transferFaultsChanged() after the lock is released.
 */
#include "FaultSwitches.h"

#include "JsonFaults.h"

#include <QMutexLocker>

namespace OrvanePublisher {

namespace {

// Unknown names set *ok to false and return an empty list; "all" covers every value of Route.
QList<Route> routesOf(const QString &service, bool *ok)
{
    *ok = true;
    if (service == QLatin1String("config"))
        return {Route::Config};
    if (service == QLatin1String("log"))
        return {Route::StepLog, Route::BugLog};
    if (service == QLatin1String("cdn"))
        return {Route::Manifest, Route::VersionFile, Route::Packages};
    if (service == QLatin1String("news"))
        return {Route::News};
    if (service == QLatin1String("all"))
        return {Route::Config,      Route::StepLog,  Route::BugLog, Route::Manifest,
                Route::VersionFile, Route::Packages, Route::News};
    *ok = false;
    return {};
}

} // namespace

FaultSwitches::FaultSwitches(QObject *parent)
    : QObject(parent)
{
}

bool FaultSwitches::add(const QString &switchText, QString *error)
{
    error->clear();
    const QString faultSwitch = switchText.trimmed();
    QString body = faultSwitch;
    // -1 means no count was given, so the switch holds until cleared.
    int count = -1;
    // The last '@' is used, so "drop=4096@2" gives the count 2 and the body "drop=4096", which
    // splits into name "drop" and value "4096".
    const int at = faultSwitch.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        if (!parseCount(faultSwitch.mid(at + 1), &count)) {
            *error = QStringLiteral("bad count in \"%1\"").arg(faultSwitch);
            return false;
        }
        body = faultSwitch.left(at);
    }
    const int eq = body.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? body : body.left(eq);
    const QString value = eq < 0 ? QString() : body.mid(eq + 1);

    bool transferChanged = false;
    bool ok = true;
    {
        QMutexLocker lock(&m_mutex);
        if (name == QLatin1String("stall")) {
            qint64 bytes = 0, ms = 0;
            // A count is refused here: stall needs both numbers and takes no "@N".
            ok = at < 0 && parsePair(value, &bytes, &ms, true);
            if (ok) {
                m_transfer.stallAfterBytes = bytes;
                m_transfer.stallMs = int(ms);
                transferChanged = true;
            }
        } else if (name == QLatin1String("drop")) {
            qint64 bytes = 0, unused = 0;
            // A second number, as in "drop=4096:5", is accepted and ignored; an empty value fails
            // because "" is not a number.
            ok = parsePair(value, &bytes, &unused, false);
            if (ok) {
                m_transfer.dropAfterBytes = bytes;
                m_transfer.dropTimes = count;
                transferChanged = true;
            }
        } else if (name == QLatin1String("wrong-md5") && value.isEmpty()) {
            m_wrongMd5 = count;
        } else if (name == QLatin1String("missing-key") && !value.isEmpty()) {
            m_missingKey = value;
            m_missingKeyCount = count;
        } else if (name == QLatin1String("error500")) {
            ok = addError500(value, count, error);
            // Route 500s for packages and news live in m_transfer, so listeners are told even
            // though other routes use the hash.
            transferChanged = ok;
        } else if (name == QLatin1String("offline") && at < 0) {
            // The mutex is released before addOffline() emits, so a directly connected slot that
            // calls back into this object does not block on it; offline is also never added to
            // m_active, so describe() does not list it.
            lock.unlock();
            return addOffline(value, error);
        } else {
            ok = false;
        }
        if (ok)
            m_active << faultSwitch;
    }
    if (!ok) {
        if (error->isEmpty())
            *error = QStringLiteral("unknown or malformed fault \"%1\"").arg(faultSwitch);
        return false;
    }
    if (transferChanged)
        emit transferFaultsChanged();
    return true;
}

bool FaultSwitches::addError500(const QString &value, int count, QString *error)
{
    // "cdn,news" names two services; empty items such as a trailing comma are skipped. A later
    // switch overwrites the count of a route it repeats.
    const QStringList services = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (services.isEmpty()) {
        *error = QStringLiteral("error500 needs config, log, cdn, news or all");
        return false;
    }
    for (const QString &service : services) {
        bool known = false;
        const QList<Route> routes = routesOf(service.trimmed(), &known);
        if (!known) {
            *error = QStringLiteral("unknown service \"%1\" (config, log, cdn, news, all)").arg(service);
            return false;
        }
        for (Route route : routes) {
            if (route == Route::Packages)
                m_transfer.packagesErrorCount = count;
            else if (route == Route::News)
                m_transfer.newsErrorCount = count;
            else
                m_error500.insert(int(route), count);
        }
    }
    return true;
}

bool FaultSwitches::addOffline(const QString &value, QString *error)
{
    qint64 seconds = 0, delay = 0;
    // "offline=10:5" gives 10 seconds after a 5-second delay; without ":DELAY" the delay stays 0,
    // and 0 seconds is refused.
    if (!parsePair(value, &seconds, &delay, false) || seconds <= 0) {
        *error = QStringLiteral("offline needs SECONDS[:DELAY], e.g. offline=10 or offline=10:5");
        return false;
    }
    emit offlineRequested(int(seconds), int(delay));
    return true;
}

void FaultSwitches::clear()
{
    {
        QMutexLocker lock(&m_mutex);
        m_active.clear();
        m_error500.clear();
        m_wrongMd5 = 0;
        m_missingKey.clear();
        m_missingKeyCount = 0;
        m_transfer = TransferFaults();
    }
    // Emitted without checking whether anything was set, so listeners always reload.
    emit transferFaultsChanged();
}

QJsonArray FaultSwitches::describe() const
{
    QMutexLocker lock(&m_mutex);
    return QJsonArray::fromStringList(m_active);
}

bool FaultSwitches::takeError500(Route route)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_error500.find(int(route));
    // A route never switched, or one whose count reached 0, yields false; -1 yields true every
    // time.
    return it != m_error500.end() && takeCounted(&it.value());
}

void FaultSwitches::applyMissingKey(QJsonObject *reply)
{
    QMutexLocker lock(&m_mutex);
    if (m_missingKeyCount != 0 && JsonFaults::removeKey(reply, m_missingKey))
        takeCounted(&m_missingKeyCount);
}

void FaultSwitches::applyWrongMd5(QJsonObject *manifest)
{
    QMutexLocker lock(&m_mutex);
    if (m_wrongMd5 != 0 && JsonFaults::spoilArchiveMd5(manifest))
        takeCounted(&m_wrongMd5);
}

TransferFaults FaultSwitches::transferFaults() const
{
    QMutexLocker lock(&m_mutex);
    return m_transfer;
}

// Given 2 this returns true (now 1), true (now 0), then false; a negative count is never
// decremented, so an uncounted switch never runs out.
bool FaultSwitches::takeCounted(int *remaining)
{
    if (*remaining == 0)
        return false;
    if (*remaining > 0)
        --*remaining;
    return true;
}

bool FaultSwitches::parseCount(const QString &text, int *count)
{
    bool ok = false;
    *count = text.toInt(&ok);
    // Non-numbers, 0 and negatives are refused, so "@0" is a malformed switch.
    return ok && *count > 0;
}

bool FaultSwitches::parsePair(const QString &value, qint64 *first, qint64 *second, bool secondRequired)
{
    const QStringList parts = value.split(QLatin1Char(':'));
    // "10:5" sets both numbers, "10" only the first (the second keeps the caller's value), and
    // "1:2:3" is refused; negatives fail below.
    if (parts.size() > 2 || (secondRequired && parts.size() != 2))
        return false;
    bool ok = false;
    *first = parts[0].toLongLong(&ok);
    if (!ok || *first < 0)
        return false;
    if (parts.size() == 2) {
        *second = parts[1].toLongLong(&ok);
        return ok && *second >= 0;
    }
    return true;
}

QString FaultSwitches::help()
{
    return QStringLiteral("  stall=BYTES:MS        package transfers pause MS ms after BYTES body bytes\n"
                          "  drop=BYTES[@N]        package transfers are cut after BYTES body bytes (the next N)\n"
                          "  wrong-md5[@N]         the manifest names a wrong MD5 for the first archive volume\n"
                          "  missing-key=NAME[@N]  JSON replies (configuration, manifest, version file) lack NAME\n"
                          "  error500=SERVICES[@N] 500 from config, log, cdn, news or all (comma list)\n"
                          "  offline=SECONDS[:DELAY]  connections refused for SECONDS, starting after DELAY seconds\n"
                          "  @N limits a switch to the next N matching requests of each route; without it the\n"
                          "  switch holds until cleared.\n");
}

} // namespace OrvanePublisher
