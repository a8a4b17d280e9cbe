#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>

namespace Orvane {

// The game as a child process. The executable is found by its MD5 among the
// ".exe" files of the game folder (the game may rename it between versions)
// and started with "-single-instance" in that folder.
class GameProcess : public QObject
{
    Q_OBJECT
public:
    explicit GameProcess(QObject *parent = nullptr);
    ~GameProcess() override;

    // The first file of the folder listing (links left out) whose name ends
    // with ".exe" (that exact spelling) and whose MD5 is `md5` by
    // Md5Hash::matches; empty when none does, also when `md5` is no MD5.
    static QString findExecutable(const QString &folder, const QString &md5);

    // Starts the game; the folder of `executable` is its working folder.
    void start(const QString &executable);
    bool isRunning() const;

signals:
    void started();
    // The game ended with exit code 0.
    void closed();
    // The game ended otherwise (exit code, crash) or could not be started:
    // the process's own error text and how it ended.
    void failed(const QString &errorText);

private:
    QPointer<QProcess> m_process;
};

} // namespace Orvane
