#include "downloader/StreamingMd5.h"

#include <QCryptographicHash>

namespace Orvane {

StreamingMd5::StreamingMd5() = default;
StreamingMd5::~StreamingMd5() = default;

void StreamingMd5::reset(const QString &filePath)
{
    m_filePath = filePath;
    m_hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
    m_hashed = 0;
    m_pending.clear();
    m_valid = !filePath.isEmpty();
    if (m_reader.isOpen())
        m_reader.close();
}

QString StreamingMd5::filePath() const
{
    return m_filePath;
}

void StreamingMd5::written(qint64 position, qint64 length)
{
    if (!m_valid || length <= 0)
        return;
    if (position < m_hashed) {
        // The part already hashed no longer holds what was hashed.
        m_valid = false;
        return;
    }
    const qint64 end = position + length;
    // Extend the extent this write continues, or start a new one.
    auto before = m_pending.upperBound(position);
    if (before != m_pending.begin()) {
        --before;
        if (before.value() >= position) {
            before.value() = qMax(before.value(), end);
            return;
        }
    }
    m_pending.insert(position, end);
}

bool StreamingMd5::hasCatchUp() const
{
    return m_valid && !m_pending.isEmpty() && m_pending.firstKey() <= m_hashed;
}

void StreamingMd5::catchUp(qint64 maxBytes)
{
    if (!hasCatchUp())
        return;
    const qint64 end = qMin(m_pending.first(), m_hashed + maxBytes);
    if (!hashFromFile(end))
        return;
    dropCoveredExtents();
}

QString StreamingMd5::finish()
{
    if (!m_valid)
        return QString();
    // Everything from the prefix on, as the file now holds it.
    if (!hashFromFile(-1))
        return QString();
    releaseBuffer();
    m_valid = false; // one answer per file
    return QString::fromLatin1(m_hash->result().toHex());
}

void StreamingMd5::releaseBuffer()
{
    m_buffer = QByteArray();
    if (m_reader.isOpen())
        m_reader.close();
}

bool StreamingMd5::hashFromFile(qint64 end)
{
    if (!m_reader.isOpen()) {
        m_reader.setFileName(m_filePath);
        if (!m_reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            m_valid = false;
            return false;
        }
    }
    if (!m_reader.seek(m_hashed)) {
        m_valid = false;
        return false;
    }
    if (m_buffer.isEmpty())
        m_buffer.resize(int(CatchUpStep));
    while (end < 0 || m_hashed < end) {
        const qint64 want = end < 0 ? m_buffer.size() : qMin<qint64>(m_buffer.size(), end - m_hashed);
        const qint64 got = m_reader.read(m_buffer.data(), want);
        if (got < 0) {
            m_valid = false;
            return false;
        }
        if (got == 0)
            break;
        m_hash->addData(m_buffer.constData(), int(got));
        m_hashed += got;
    }
    return true;
}

void StreamingMd5::dropCoveredExtents()
{
    while (!m_pending.isEmpty() && m_pending.first() <= m_hashed)
        m_pending.erase(m_pending.begin());
}

} // namespace Orvane
