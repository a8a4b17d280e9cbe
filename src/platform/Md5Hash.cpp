#include "platform/Md5Hash.h"

#include <QFile>
#include <QIODevice>

#ifdef ORVANE_MD5_OPENSSL
#include <openssl/evp.h>
#else
#include <QCryptographicHash>
#endif

namespace Orvane {

#ifdef ORVANE_MD5_OPENSSL
struct Md5Hash::State
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    QByteArray digest;
    ~State() { EVP_MD_CTX_free(context); }
};

Md5Hash::Md5Hash()
    : m_state(std::make_unique<State>())
{
    // Only allocation can fail here; then every later call is a no-op and the
    // empty digest matches no expected MD5, so the file counts as damaged.
    if (m_state->context && EVP_DigestInit_ex(m_state->context, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(m_state->context);
        m_state->context = nullptr;
    }
}

void Md5Hash::addData(const char *data, qint64 length)
{
    if (m_state->context && m_state->digest.isEmpty() && length > 0)
        EVP_DigestUpdate(m_state->context, data, size_t(length));
}

QByteArray Md5Hash::result()
{
    if (m_state->digest.isEmpty() && m_state->context) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_state->context, digest, &length) == 1)
            m_state->digest = QByteArray(reinterpret_cast<const char *>(digest), int(length));
        EVP_MD_CTX_free(m_state->context);
        m_state->context = nullptr;
    }
    return m_state->digest;
}
#else
struct Md5Hash::State
{
    QCryptographicHash hash{QCryptographicHash::Md5};
};

Md5Hash::Md5Hash()
    : m_state(std::make_unique<State>())
{
}

void Md5Hash::addData(const char *data, qint64 length)
{
    // QCryptographicHash takes an int length.
    while (length > 0) {
        const int piece = int(qMin<qint64>(length, 1 << 30));
        m_state->hash.addData(data, piece);
        data += piece;
        length -= piece;
    }
}

QByteArray Md5Hash::result()
{
    return m_state->hash.result();
}
#endif

Md5Hash::~Md5Hash() = default;

bool Md5Hash::addData(QIODevice *device)
{
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    qint64 read = 0;
    while ((read = device->read(block.data(), block.size())) > 0)
        addData(block.constData(), read);
    return read == 0;
}

QByteArray Md5Hash::hash(const QByteArray &bytes)
{
    Md5Hash md5;
    md5.addData(bytes);
    return md5.result();
}

QString Md5Hash::ofFile(const QString &filePath, const std::atomic_bool *cancel,
                        const std::function<void(qint64)> &onRead)
{
    // Unbuffered: the blocks are large, a second copy through QFile's buffer
    // would only cost time on files of many GiB.
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QString();
    Md5Hash md5;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    qint64 read = 0;
    while ((read = file.read(block.data(), block.size())) > 0) {
        if (cancel && *cancel)
            return QString();
        md5.addData(block.constData(), read);
        if (onRead)
            onRead(read);
    }
    if (read != 0)
        return QString();
    const QByteArray digest = md5.result();
    // An implementation that failed gives no digest: never the hex of nothing.
    return digest.size() == 16 ? QString::fromLatin1(digest.toHex()) : QString();
}

bool Md5Hash::isHexDigest(const QString &text)
{
    if (text.size() != 32)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

bool Md5Hash::matches(const QString &digest, const QString &expected)
{
    return isHexDigest(digest) && isHexDigest(expected) && digest.compare(expected, Qt::CaseInsensitive) == 0;
}

bool Md5Hash::fileMatches(const QString &filePath, const QString &expected, const std::atomic_bool *cancel,
                          const std::function<void(qint64)> &onRead)
{
    // A declared digest that is no MD5 matches nothing: the file need not be read.
    return isHexDigest(expected) && matches(ofFile(filePath, cancel, onRead), expected);
}

} // namespace Orvane
