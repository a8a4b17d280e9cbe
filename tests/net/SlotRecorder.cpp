/*
 * Each slot appends one line to events naming the call and its arguments, e.g. onProgress(5, 10)
 * adds "progress:5/10"; onBytes decodes the bytes as UTF-8.
 */
#include "SlotRecorder.h"

void SlotRecorder::onNothing()
{
    events << QStringLiteral("nothing");
}

void SlotRecorder::onText(QString text)
{
    events << QStringLiteral("text:") + text;
}

void SlotRecorder::onBytes(QByteArray bytes)
{
    events << QStringLiteral("bytes:") + QString::fromUtf8(bytes);
}

void SlotRecorder::onProgress(qint64 done, qint64 total)
{
    events << QStringLiteral("progress:%1/%2").arg(done).arg(total);
}
