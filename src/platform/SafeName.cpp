/*
 * Decides whether a file name or a slash-separated relative path may be used inside a launcher
 * folder. Every component must be a plain name that is valid on Windows, and a top-level name must
 * not be one of the launcher's own files.
 */
#include "platform/SafeName.h"

#include <QRegularExpression>
#include <QStringList>

namespace Orvane {

namespace {

constexpr int kMaxNameLength = 255;

bool isDeviceName(const QString &name)
{
    // Windows resolves these in every folder, with any extension: "nul.txt"
    // is the null device.
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return device.match(name).hasMatch();
}

bool isPlainComponent(const QString &name)
{
    // Length is counted in UTF-16 code units.
    if (name.isEmpty() || name.size() > kMaxNameLength)
        return false;
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
        switch (c.unicode()) {
        case '/':
        case '\\':
        case ':':
        case '<':
        case '>':
        case '"':
        case '|':
        case '?':
        case '*': return false;
        default: break;
        }
    }
    // Windows drops a trailing dot or space, so "save." would name the same file as "save".
    const QChar last = name.back();
    if (last == QLatin1Char('.') || last == QLatin1Char(' '))
        return false;
    return !isDeviceName(name);
}

} // namespace

bool SafeName::isLauncherOwnName(const QString &name)
{
    static const QStringList own{
        QStringLiteral("orvanelauncher"),
        QStringLiteral("orvanelauncher.exe"),
        QStringLiteral("selfupdater"),
        QStringLiteral("selfupdater.exe"),
        QStringLiteral("7z"),
        QStringLiteral("7z.exe"),
        QStringLiteral("7z.dll"),
        QStringLiteral("configure.dll"),
        QStringLiteral("orvanelauncher.log"),
        QStringLiteral("orvaneupdater.log"),
        QStringLiteral("orvane.log"),
        QStringLiteral(".orvane-folder"),
        // The installation lock, and the name its stale-lock removal takes.
        QStringLiteral("orvanelauncher.lock"),
        QStringLiteral("orvanelauncher.lock.rmlock"),
    };
    // Matching is case-insensitive, so "SelfUpdater.EXE" is caught too.
    return own.contains(name.toLower());
}

bool SafeName::isSafe(const QString &name)
{
    return isPlainComponent(name) && !isLauncherOwnName(name);
}

bool SafeName::isSafeRelativePath(const QString &path)
{
    // Four names' worth, 1020 units, bounds the whole path.
    if (path.isEmpty() || path.size() > 4 * kMaxNameLength)
        return false;
    // An empty part from a leading, trailing or doubled slash fails isPlainComponent, so "/a",
    // "a/" and "a//b" are all refused.
    const QStringList parts = path.split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        const bool top = i == 0;
        // Only the top part is checked against the launcher's own names: "data/7z.dll" passes
        // while "7z.dll" does not.
        if (top ? !isSafe(parts.at(i)) : !isPlainComponent(parts.at(i)))
            return false;
    }
    return true;
}

} // namespace Orvane
