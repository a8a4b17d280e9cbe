/*
 * Drives one launcher process inside a LauncherSandbox through a LauncherDriver. The constructor
 * sets the environment. start() notes how many message boxes the sandbox already records, so
 * dialogs() returns only this run's. The waits poll the driver, whose last seen state is what
 * state(), status(), statusHistory() and describe() read. A run still going when the object is
 * destroyed is killed.
 */
#include "LauncherRun.h"

#include "../support/LauncherSandbox.h"
#include "PlayerView.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

namespace {

// The sandbox keeps one box per line. Empty lines are dropped so they are not counted.
QStringList recordedDialogs(const LauncherSandbox &sandbox)
{
    return sandbox.dialogs().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

LauncherRun::LauncherRun(LauncherSandbox &sandbox, const QStringList &arguments, Answer answer)
    : m_sandbox(sandbox)
    , m_driver(sandbox)
    , m_arguments(arguments)
{
    // These must be set before start(), like every variable passed through setEnvironment.
    m_driver.setEnvironment(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    m_driver.setEnvironment(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // With Answer::No the variable stays unset.
    if (answer == Answer::Yes)
        m_driver.setEnvironment(QStringLiteral("ORVANE_DIALOG_ANSWER"), QStringLiteral("yes"));
}

LauncherRun::~LauncherRun()
{
    // isRunning() checks that a process exists, which killHard() needs.
    if (isRunning())
        killHard();
}

void LauncherRun::setEnvironment(const QString &name, const QString &value)
{
    m_driver.setEnvironment(name, value);
}

bool LauncherRun::start()
{
    // Counted before starting: with 2 boxes already recorded, dialogs() returns the list from
    // index 2 on.
    m_dialogsBefore = recordedDialogs(m_sandbox).size();
    QProcess *process = m_driver.start(m_arguments);
    // False when the driver gives no process or it is not started within 30 s.
    return process && process->waitForStarted(30000);
}

bool LauncherRun::isRunning() const
{
    return m_driver.process() && m_driver.process()->state() != QProcess::NotRunning;
}

int LauncherRun::status() const
{
    // -1 when the last state has no status.
    return PlayerView::status(state());
}

QList<int> LauncherRun::statusHistory() const
{
    QList<int> statuses;
    // Read from the last state, so the history is only as fresh as the latest wait.
    for (const QJsonValue &s : state().value(QStringLiteral("statuses")).toArray())
        statuses << s.toInt();
    return statuses;
}

QStringList LauncherRun::dialogs() const
{
    return recordedDialogs(m_sandbox).mid(m_dialogsBefore);
}

bool LauncherRun::waitForState(const std::function<bool(const QJsonObject &)> &condition, int timeoutMs)
{
    // Returns false at once, without waiting, when the launcher is not running.
    return isRunning() && m_driver.waitFor(condition, timeoutMs);
}

bool LauncherRun::waitForStatus(int status, int timeoutMs)
{
    return waitForState([status](const QJsonObject &s) { return PlayerView::status(s) == status; }, timeoutMs);
}

bool LauncherRun::waitForButton(const QString &text, int timeoutMs)
{
    // `text` is captured by reference; the lambda is used only during this call.
    return waitForState([&text](const QJsonObject &s) { return PlayerView::buttonReads(s, text); }, timeoutMs);
}

bool LauncherRun::waitForDialog(const QString &fragment, int timeoutMs)
{
    // Unlike waitForState, this does not need a running launcher. It re-reads the sandbox's boxes
    // on each poll and matches a substring of the whole "kind\ttitle\ttext" line.
    return QTest::qWaitFor(
        [&]() {
            for (const QString &d : dialogs()) {
                if (d.contains(fragment))
                    return true;
            }
            return false;
        },
        timeoutMs);
}

bool LauncherRun::click(const QString &button)
{
    // Sends "click <name>" to the driver. The result is the reply's "ok" field, false when it is
    // missing.
    return m_driver.send(QStringLiteral("click ") + button).value(QStringLiteral("ok")).toBool();
}

bool LauncherRun::clickWhenButtonReads(const QString &text, int timeoutMs)
{
    // Whatever the text, the button clicked is "showButton".
    return waitForButton(text, timeoutMs) && click(QStringLiteral("showButton"));
}

void LauncherRun::killHard()
{
    QProcess *process = m_driver.process();
    // Requires that start() produced a process. Waits up to 30 s for it to end.
    process->kill();
    process->waitForFinished(30000);
}

bool LauncherRun::waitForExit(int timeoutMs)
{
    return QTest::qWaitFor([&]() { return !isRunning(); }, timeoutMs);
}

int LauncherRun::exitCode() const
{
    // Requires that a process exists; meaningful once it has exited.
    return m_driver.process()->exitCode();
}

QByteArray LauncherRun::log() const
{
    QFile file(m_sandbox.launcherDir() + QStringLiteral("/OrvaneLauncher.log"));
    // An unreadable log gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString LauncherRun::describe() const
{
    QJsonObject last = state();
    // The statuses are printed separately as a space-separated list.
    last.remove(QStringLiteral("statuses"));
    QStringList statuses;
    for (int s : statusHistory())
        statuses << QString::number(s);
    QString process = QStringLiteral("running");
    // A normal exit with code 0 reads "ended with 0 (<error string>)"; a crash adds ", crashed".
    if (!isRunning() && m_driver.process()) {
        process =
            QStringLiteral("ended with %1%2 (%3)")
                .arg(m_driver.process()->exitCode())
                .arg(m_driver.process()->exitStatus() == QProcess::CrashExit ? QStringLiteral(", crashed") : QString(),
                     m_driver.process()->errorString());
    }
    // Only the last 3000 bytes of the log are included.
    return QStringLiteral("launcher %1\nstatuses %2\nlast state %3\nboxes:\n%4\nlog tail:\n%5")
        .arg(process, statuses.join(QLatin1Char(' ')),
             QString::fromUtf8(QJsonDocument(last).toJson(QJsonDocument::Compact)), dialogs().join(QLatin1Char('\n')),
             QString::fromUtf8(log().right(3000)));
}
