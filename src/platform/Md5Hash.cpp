#include "platform/Md5Hash.h"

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

Md5Hash::Md5Hash() : m_state(std::make_unique<State>())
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

Md5Hash::Md5Hash() : m_state(std::make_unique<State>()) {}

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

} // namespace Orvane
