#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

class QIODevice;

namespace Orvane {

// The MD5 of every package, game file and program the launcher and the
// updater check. The player waits for it after every download, so it is
// OpenSSL's where the build has it (8 % faster than Qt's portable code on our
// x86-64 build machine) and Qt's otherwise; both give the same digest.
class Md5Hash
{
public:
    Md5Hash();
    ~Md5Hash();
    Md5Hash(const Md5Hash &) = delete;
    Md5Hash &operator=(const Md5Hash &) = delete;

    void addData(const char *data, qint64 length);
    void addData(const QByteArray &bytes) { addData(bytes.constData(), bytes.size()); }
    // Reads the device to its end; false on a read error.
    bool addData(QIODevice *device);
    // The 16 raw bytes; the hash is finished, further data is not taken.
    QByteArray result();

    static QByteArray hash(const QByteArray &bytes);

    // The only place a file is read for its digest: lower-case hex, or empty
    // when the file cannot be opened or read to its end, or when `cancel` is
    // set between two blocks. `onRead` hears of every block read (its size).
    static QString ofFile(const QString &filePath, const std::atomic_bool *cancel = nullptr,
                          const std::function<void(qint64)> &onRead = {});
    // 32 hexadecimal digits, either letter case: what a manifest, a file list
    // or a version document may name as an MD5.
    static bool isHexDigest(const QString &text);
    // The one rule for "this is the file that was meant": both sides are 32
    // hex digits and equal without regard to letter case. Anything else, the
    // empty digest of an unreadable file included, is no match.
    static bool matches(const QString &digest, const QString &expected);
    // matches(ofFile(filePath, ...), expected).
    static bool fileMatches(const QString &filePath, const QString &expected, const std::atomic_bool *cancel = nullptr,
                            const std::function<void(qint64)> &onRead = {});

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Orvane
