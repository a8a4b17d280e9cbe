#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

namespace OrvanePublisher {

// The places a fault can hit. The service's own handlers count per route.
enum class Route { Config, StepLog, BugLog, Manifest, VersionFile, Packages, News };

// Faults for package transfers, applied to the package files' route.
struct TransferFaults
{
    qint64 stallAfterBytes = -1;
    int stallMs = 0;
    qint64 dropAfterBytes = -1;
    int dropTimes = -1;
    int packagesErrorCount = 0; // -1 = every request, N = the next N requests
    int newsErrorCount = 0;
};

// The switches a tester flips, at start-up ("--fault ...") or while the
// service runs (POST to /_publisher/faults). One switch is written
//   NAME[=VALUE][@COUNT]
// where @COUNT limits it to the next COUNT matching requests (per route);
// without it the switch holds for the rest of the run:
//   stall=BYTES:MS     package transfers pause MS ms after BYTES body bytes
//   drop=BYTES         package transfers are cut after BYTES body bytes
//   wrong-md5          the manifest names a wrong MD5 for the first archive volume
//   missing-key=NAME   JSON replies (configuration, manifest, version file) lack NAME
//   error500=SERVICES  500 from config, log, cdn, news or all (comma list)
//   offline=SECONDS[:DELAY]  connections refused for SECONDS, starting after DELAY
// Thread-safe: handlers on server threads consume counted switches.
class FaultSwitches : public QObject
{
    Q_OBJECT
public:
    explicit FaultSwitches(QObject *parent = nullptr);

    bool add(const QString &faultSwitch, QString *error);
    void clear();
    QJsonArray describe() const;

    bool takeError500(Route route);
    // Apply the document faults to a reply about to be sent; a counted switch
    // is used up only by a reply it actually changed.
    void applyMissingKey(QJsonObject *reply);
    void applyWrongMd5(QJsonObject *manifest);
    TransferFaults transferFaults() const;

    static QString help();

signals:
    // Route-level faults (stall, drop, 500 of packages and news) changed.
    void transferFaultsChanged();
    void offlineRequested(int seconds, int delaySeconds);

private:
    bool addError500(const QString &value, int count, QString *error);
    bool addOffline(const QString &value, QString *error);
    static bool takeCounted(int *remaining);
    static bool parseCount(const QString &text, int *count);
    static bool parsePair(const QString &value, qint64 *first, qint64 *second, bool secondRequired);

    mutable QMutex m_mutex;
    QStringList m_active; // as given, for describe()
    QHash<int, int> m_error500; // Route -> remaining (-1 = always)
    int m_wrongMd5 = 0;
    QString m_missingKey;
    int m_missingKeyCount = 0;
    TransferFaults m_transfer;
};

} // namespace OrvanePublisher
