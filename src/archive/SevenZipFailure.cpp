#include "archive/SevenZipFailure.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

namespace Orvane {

namespace {

// The codes as 7-Zip prints them: "errno=28 : ..." on Linux, the HRESULT in
// hexadecimal ("0x80070070") or "Error #80070070" when Windows has no text
// for it. Eight hex digits are required so that a file name like "patch#27"
// is not taken for a code.
const QRegularExpression &diskFullCode()
{
    static const QRegularExpression code(
        QStringLiteral("errno\\s*=\\s*28(?!\\d)|\\bENOSPC\\b|(?:0x|#)(?:80070070|80070027|80030070|00000070|00000027)"
                       "(?![0-9a-f])"),
        QRegularExpression::CaseInsensitiveOption);
    return code;
}

// Windows' texts for ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL and the C
// library's text for ENOSPC, without the final full stop, in the languages
// of the systems the game runs on (the C library's as glibc translates
// them). 7-Zip on Windows writes in the console's OEM code page, which for
// Western languages is not the one the text is read with (850 against 1252):
// their accented letters arrive garbled, so a plain-ASCII part of the text
// is listed as well.
const char *const kDiskFullTexts[] = {
    // English
    "No space left on device",
    "not enough space on the disk",
    "The disk is full",
    "not enough space",
    // Chinese (simplified, traditional)
    "磁盘空间不足",
    "磁盘已满",
    "设备上没有空间",
    "磁碟空間不足",
    "磁碟已滿",
    "裝置上已無多餘空間",
    // German
    "nicht genügend Speicherplatz",
    "Speicherplatz vorhanden",
    "Der Datenträger ist voll",
    "kein Speicherplatz mehr",
    // French
    "Espace insuffisant sur le disque",
    "Le disque est plein",
    "Aucun espace disponible",
    // Spanish
    "No hay espacio suficiente en el disco",
    "El disco está lleno",
    "No queda espacio en el dispositivo",
    // Portuguese
    "Não há espaço suficiente no disco",
    "suficiente no disco",
    "O disco está cheio",
    "Não há espaço disponível no dispositivo",
    "Sem espaço livre no dispositivo",
    // Italian
    "Spazio su disco insufficiente",
    "Spazio esaurito sul device",
    // Polish
    "miejsca na dysku",
    "Brak miejsca na",
    // Russian
    "Недостаточно места на диске",
    "Диск заполнен",
    "На устройстве не осталось свободного места",
    // Japanese
    "ディスクに十分な空き領域がありません",
    "ディスクがいっぱいです",
    "デバイスに空き領域がありません",
    // Korean
    "디스크 공간이 부족합니다",
    "장치에 남은 공간이 없음",
    // Turkish, Vietnamese (C library)
    "Aygıt üzerinde boş yer yok",
    "Không có đủ chỗ trống trên thiết bị",
};

} // namespace

bool SevenZipFailure::reportsDiskFull(const QString &archiverText)
{
    if (archiverText.isEmpty())
        return false;
    if (diskFullCode().match(archiverText).hasMatch())
        return true;
    for (const char *text : kDiskFullTexts) {
        if (archiverText.contains(QString::fromUtf8(text), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool SevenZipFailure::volumeNearlyFull(const QString &targetDir, qint64 nearlyFullBytes)
{
    if (targetDir.isEmpty())
        return false;
    QString path = QDir::cleanPath(QDir(targetDir).absolutePath());
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return false;
        path = parent;
    }
    const QStorageInfo storage(path);
    return storage.isValid() && storage.isReady() && storage.bytesAvailable() >= 0 &&
           storage.bytesAvailable() < nearlyFullBytes;
}

bool SevenZipFailure::isDiskFull(const QString &archiverText, const QString &targetDir, qint64 nearlyFullBytes)
{
    return reportsDiskFull(archiverText) || volumeNearlyFull(targetDir, nearlyFullBytes);
}

} // namespace Orvane
