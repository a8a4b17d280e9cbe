/*
 * Edits JSON replies in place to make the faulty documents a tester asks for. Because QJsonObject
 * and QJsonArray hand out copies, every edit is made on a local copy and written back into its
 * parent, level by level, ending in the caller's object.
 */
#include "JsonFaults.h"

#include <QJsonArray>

namespace OrvanePublisher {

bool JsonFaults::removeKey(QJsonObject *object, const QString &key)
{
    // The object is wrapped so the recursive helper can treat objects and arrays alike; the edited
    // copy then replaces the caller's object.
    QJsonValue value(*object);
    const bool removed = removeKeyIn(&value, key);
    *object = value.toObject();
    return removed;
}

bool JsonFaults::removeKeyIn(QJsonValue *value, const QString &key)
{
    bool removed = false;
    if (value->isObject()) {
        QJsonObject object = value->toObject();
        removed = object.contains(key);
        // Removed before descending, so the removed member's own subtree is not searched; other
        // children are searched even after a hit.
        object.remove(key);
        for (auto it = object.begin(); it != object.end(); ++it) {
            QJsonValue child = it.value();
            if (removeKeyIn(&child, key)) {
                // The child is a copy, so the change is lost unless stored back through the
                // iterator.
                it.value() = child;
                removed = true;
            }
        }
        *value = object;
    } else if (value->isArray()) {
        QJsonArray array = value->toArray();
        for (int i = 0; i < array.size(); ++i) {
            QJsonValue child = array.at(i);
            if (removeKeyIn(&child, key)) {
                array.replace(i, child);
                removed = true;
            }
        }
        *value = array;
    }
    // Strings, numbers and other scalars reach here unchanged and report false.
    return removed;
}

bool JsonFaults::spoilArchiveMd5(QJsonObject *manifest)
{
    bool changed = false;
    QJsonArray packages = manifest->value(QStringLiteral("full_package_list")).toArray();
    for (int p = 0; p < packages.size(); ++p) {
        QJsonObject package = packages.at(p).toObject();
        QJsonArray subPackages = package.value(QStringLiteral("sub_package_list")).toArray();
        for (int s = 0; s < subPackages.size(); ++s) {
            QJsonObject sub = subPackages.at(s).toObject();
            // Sub-packages unpacked as "None" are plain files, not archive volumes, and are passed
            // over.
            if (sub.value(QStringLiteral("unpack_type")).toString() == QLatin1String("None"))
                continue;
            sub.insert(QStringLiteral("md5"), wrongMd5(sub.value(QStringLiteral("md5")).toString()));
            subPackages.replace(s, sub);
            changed = true;
            // Only the first volume of each package is spoiled; the rest keep their real MD5.
            break;
        }
        package.insert(QStringLiteral("sub_package_list"), subPackages);
        packages.replace(p, package);
    }
    manifest->insert(QStringLiteral("full_package_list"), packages);
    return changed;
}

QString JsonFaults::wrongMd5(const QString &md5)
{
    // Same length and alphabet, guaranteed different: every digit is flipped.
    QString wrong = md5.isEmpty() ? QStringLiteral("00000000000000000000000000000000") : md5;
    for (QChar &c : wrong)
        c = c == QLatin1Char('0') ? QLatin1Char('f') : QLatin1Char('0');
    return wrong;
}

} // namespace OrvanePublisher
