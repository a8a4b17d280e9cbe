// One NetQt request in a process of its own, so that its peak resident memory
// (VmHWM) is the memory this one reply cost. Prints the outcome and the peak:
//   finished <bytes> | error <text>
//   hwm_kb <kB>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include "downloader/HttpClient.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return 2;
    NetQt::HttpClient client;
    QString outcome = QStringLiteral("none");
    client.get(args.at(1))
        .maxBodyBytes(args.at(2).toLongLong())
        .timeoutSeconds(120)
        .blocking(true)
        .subscribe(NetQt::CallbackKind::Finished, std::function<void (QByteArray)>([&](QByteArray body) {
            outcome = QStringLiteral("finished %1").arg(body.size());
        }))
        .subscribe(NetQt::CallbackKind::Error, std::function<void (QByteArray)>([&](QByteArray error) {
            outcome = QStringLiteral("error ") + QString::fromLocal8Bit(error);
        }))
        .exec();
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const QRegularExpressionMatch hwm =
        QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+)")).match(QString::fromLatin1(status.readAll()));
    QTextStream out(stdout);
    out << outcome << '\n' << "hwm_kb " << hwm.captured(1) << '\n';
    return 0;
}
