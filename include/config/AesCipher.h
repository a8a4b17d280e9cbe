#pragma once

#include <QString>

namespace Orvane {

// AES-256-CBC with PKCS #7 padding, hex text outside. The key and the IV are
// the ASCII bytes of two constants, not hex-decoded. Shared by the
// configuration store and the orvane-config tool so that both read and write
// exactly the same files.
class AesCipher
{
public:
    // Upper-case hex of the cipher text, or an empty string on failure (then
    // *error, if given, receives the library's message).
    static QString encrypt(const QString &plain, QString *error = nullptr);
    // The plain text, or an empty string when the input is not valid cipher
    // text for our key (bad hex length, bad padding). Writes "error:" + reason
    // to the debug log on failure.
    static QString decrypt(const QString &hex, QString *error = nullptr);

    static const char *const kKeyText;
    static const char *const kIvText;
};

} // namespace Orvane
