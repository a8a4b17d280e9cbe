/*
 * Loads Qt's own Chinese texts from translations/qtbase_zh_CN.qm under the given program directory
 * and installs them for the whole application. If loading or installing fails, install discards
 * the translator and returns false.
 */
#include "ui/QtTranslation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QTranslator>

namespace Orvane {

QString QtTranslation::catalogue(const QString &programDirectory)
{
    return QDir(programDirectory).filePath(QStringLiteral("translations/qtbase_zh_CN.qm"));
}

bool QtTranslation::install(const QString &programDirectory)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    const QString path = catalogue(programDirectory);
    if (!translator->load(path) || !QCoreApplication::installTranslator(translator)) {
        qWarning().noquote() << "Qt's Chinese texts not loaded from" << path;
        delete translator;
        return false;
    }
    return true;
}

} // namespace Orvane
