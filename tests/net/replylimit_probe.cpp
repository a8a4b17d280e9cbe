// One document read (NetQt::HttpDocument, the path every document of the
// launcher takes) in a process of its own, so that its peak resident memory
// (VmHWM) is the memory this one reply cost. Arguments: URL, size limit in
// bytes (0: none) and optionally the deadline in ms. Prints the outcome, the
// peak and how long the read took:
//   finished <bytes> | error <text>
//   hwm_kb <kB>
//   elapsed_ms <ms>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include "netqt/HttpClient.h"
#include "netqt/HttpDocument.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3 && args.size() != 4)
        return 2;
    const int timeoutMs = args.size() == 4 ? args.at(3).toInt() : 120000;
    NetQt::HttpClient client;
    QElapsedTimer clock;
    clock.start();
    const NetQt::HttpDocument document =
        NetQt::HttpDocument::get(client, QUrl(args.at(1)), timeoutMs, args.at(2).toLongLong());
    const qint64 elapsed = clock.elapsed();
    const QString outcome = document.ok() ? QStringLiteral("finished %1").arg(document.body().size())
                                          : QStringLiteral("error ") + document.error();
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const QRegularExpressionMatch hwm =
        QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+)")).match(QString::fromLatin1(status.readAll()));
    QTextStream out(stdout);
    out << outcome << '\n' << "hwm_kb " << hwm.captured(1) << '\n' << "elapsed_ms " << elapsed << '\n';
    return 0;
}
