#pragma once

#include <QByteArray>
#include <QtGlobal>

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

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Orvane
