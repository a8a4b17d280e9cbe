#include "ConfigTool.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The cipher's own debug line would only repeat the error we print.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    ConfigTool tool;
    const int code = tool.run(QCoreApplication::arguments().mid(1));
    const QByteArray out = tool.output();
    fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    const QByteArray err = tool.errors().toLocal8Bit();
    fwrite(err.constData(), 1, static_cast<size_t>(err.size()), stderr);
    return code;
}
