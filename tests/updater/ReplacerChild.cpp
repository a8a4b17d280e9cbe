// A real replacement of a launcher folder that ends at a chosen step the way a
// killed updater ends: arguments package folder, launcher folder, step ("before",
// "aside", "commit", "committed"), entry (a package path, or "-" for the commit
// steps) and what happens there ("kill": SIGKILL, "stop": SIGSTOP, the lock held).
// Exit code 0: replaced, 1: refused, 3: the folder was locked.
#include <QCoreApplication>
#include <QLockFile>

#include <csignal>

#include "LauncherReplacer.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 6)
        return 2;
    const QString stepName = arguments.at(3);
    const QString entry = arguments.at(4) == QLatin1String("-") ? QString() : arguments.at(4);
    const int ending = arguments.at(5) == QLatin1String("stop") ? SIGSTOP : SIGKILL;
    LauncherReplacer::Step wanted = LauncherReplacer::Step::BeforeEntry;
    if (stepName == QLatin1String("aside"))
        wanted = LauncherReplacer::Step::AfterMoveAside;
    else if (stepName == QLatin1String("commit"))
        wanted = LauncherReplacer::Step::BeforeCommit;
    else if (stepName == QLatin1String("committed"))
        wanted = LauncherReplacer::Step::AfterCommit;

    const std::unique_ptr<QLockFile> lock = LauncherReplacer::lock(arguments.at(2));
    if (!lock)
        return 3;
    LauncherReplacer replacer(arguments.at(1), arguments.at(2));
    replacer.setStepHook([&](LauncherReplacer::Step step, const QString &relative) {
        if (step == wanted && relative == entry)
            ::raise(ending);
    });
    return replacer.run() ? 0 : 1;
}
