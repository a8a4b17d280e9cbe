/*
 * Encrypts and decrypts text with AES in CBC mode, using a key and IV built from kKeyText and
 * kIvText, and carries the cipher text as hexadecimal. encrypt turns UTF-8 text into upper-case
 * hex, and decrypt reverses it. On a Crypto++ error both return an empty string and, when error is
 * not null, store the exception's message there.
 */
#include "config/AesCipher.h"

#include <QByteArray>
#include <QDebug>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>

#include <string>

namespace Orvane {

const char *const AesCipher::kKeyText = "7c2e9a51d0b86f34e1a5c7d92b0f6e38";
const char *const AesCipher::kIvText = "e4b17f0a6c39d25b";

namespace {

// A buffer of '0' bytes with the start overwritten by the text's bytes; with
// our constants the text fills it completely.
std::string paddedBytes(const char *text, size_t length)
{
    // The key is padded to MAX_KEYLENGTH, 32 bytes, which selects AES-256; the IV is padded to one
    // 16-byte block.
    std::string buffer(length, '0');
    const QByteArray bytes = QByteArray(text).left(static_cast<int>(length));
    buffer.replace(0, static_cast<size_t>(bytes.size()), bytes.constData(), static_cast<size_t>(bytes.size()));
    return buffer;
}

std::string key()
{
    return paddedBytes(AesCipher::kKeyText, CryptoPP::AES::MAX_KEYLENGTH);
}

std::string iv()
{
    return paddedBytes(AesCipher::kIvText, CryptoPP::AES::BLOCKSIZE);
}

const CryptoPP::byte *asBytes(const std::string &s)
{
    return reinterpret_cast<const CryptoPP::byte *>(s.data());
}

} // namespace

QString AesCipher::encrypt(const QString &plain, QString *error)
{
    QByteArray bytes = plain.toUtf8();
    const int nul = bytes.indexOf('\0');
    // Bytes from the first NUL on are dropped, so "ab\0cd" encrypts as "ab".
    if (nul >= 0)
        bytes.truncate(nul);
    try {
        const std::string k = key();
        const std::string v = iv();
        CryptoPP::AES::Encryption aes(asBytes(k), k.size());
        CryptoPP::CBC_Mode_ExternalCipher::Encryption cbc(aes, asBytes(v));
        std::string out;
        // The filter owns the encoder and sink it is given, and it pads to whole blocks. So 20
        // plain bytes give 32 cipher bytes and 64 hex characters, and empty input still gives one
        // block of 32 characters.
        CryptoPP::StreamTransformationFilter filter(cbc, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), true));
        filter.Put(reinterpret_cast<const CryptoPP::byte *>(bytes.constData()), static_cast<size_t>(bytes.size()));
        // MessageEnd flushes the last, padded block into out.
        filter.MessageEnd();
        return QString::fromStdString(out);
    } catch (const CryptoPP::Exception &e) {
        if (error)
            *error = QString::fromStdString(e.what());
        return QString();
    }
}

QString AesCipher::decrypt(const QString &hex, QString *error)
{
    const QByteArray input = hex.toUtf8();
    try {
        // Crypto++ would decode an empty text to nothing and report nothing;
        // an empty file is not a configuration.
        if (input.isEmpty())
            throw CryptoPP::InvalidCiphertext("empty cipher text");
        const std::string k = key();
        const std::string v = iv();
        CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cbc;
        // Uses the same key and IV as encrypt.
        cbc.SetKeyWithIV(asBytes(k), k.size(), asBytes(v), v.size());
        std::string out;
        CryptoPP::HexDecoder decoder(new CryptoPP::StreamTransformationFilter(cbc, new CryptoPP::StringSink(out)));
        decoder.Put(reinterpret_cast<const CryptoPP::byte *>(input.constData()), static_cast<size_t>(input.size()));
        // Wrong padding after decryption throws, which lands in the catch below.
        decoder.MessageEnd();
        // The decrypted bytes are read as UTF-8.
        return QString::fromStdString(out);
    } catch (const CryptoPP::Exception &e) {
        qDebug() << "error:" << e.what();
        if (error)
            *error = QString::fromStdString(e.what());
        return QString();
    }
}

} // namespace Orvane
