#include "SelfUpdater.h"

#include "PackageDownload.h"
#include "archive/SevenZipCommand.h"
#include "platform/Md5Hash.h"
#include "platform/Platform.h"
#include "platform/SafeName.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QProgressBar>
#include <QUrl>
#include <QUrlQuery>

#include "LauncherReplacer.h"

const char *const SelfUpdater::DownloadFolder = "SelfUpdater_temp.download";

namespace {

const char *const kProgressBarStyle =
    "QProgressBar{\n\tfont:9pt;\n\tborder-radius:5px;\n\ttext-align:center;\n\tborder:1px solid #E8EDF2;\n"
    "\tbackground-color: rgba(255, 255, 255, 50);\n\tborder-color: rgba(180, 180, 180, 50);\n"
    "\tfont: 57 9pt \"思源黑体 CN Medium\";\n\toutline: none;\n}\n"
    "QProgressBar:chunk{\n\tborder-radius:5px;\n\n\tbackground-color: rgba(38, 210, 254, 255);\n}";

// A whole number of bytes, given as a JSON number or its text; 0 for anything else.
qint64 declaredSize(const QJsonValue &value)
{
    bool whole = false;
    const qint64 size = value.toVariant().toString().toLongLong(&whole);
    return whole ? size : 0;
}

} // namespace

SelfUpdater::SelfUpdater(const QStringList &arguments, QWidget *parent)
    : SelfUpdater(arguments, Timeouts(), parent)
{
}

SelfUpdater::SelfUpdater(const QStringList &arguments, const Timeouts &timeouts, QWidget *parent)
    : QWidget(parent)
    , m_versionRequestTimeoutMs(timeouts.versionRequestMs)
{
    buildWindow();
    if (arguments.size() == 5) {
        m_newVersion = arguments.at(1);
        m_cdnUrl = arguments.at(2);
        m_launcherDir = arguments.at(3);
        m_launcherExe = arguments.at(4);
    }
    connect(this, &SelfUpdater::downloadZip, this, &SelfUpdater::onDownloadZip);
    connect(this, &SelfUpdater::unpackZip, this, &SelfUpdater::onUnpackZip);
    connect(&m_extractor, &Orvane::SevenZipExtractor::finished, this, &SelfUpdater::onUnpackFinished);
    connect(&m_extractor, &Orvane::SevenZipExtractor::failed, this,
            [this](int, const QString &errorText) { fail(QStringLiteral("解压缩失败："), errorText); });
    m_download = new PackageDownload(&m_client, this);
    m_download->setIdleTimeout(timeouts.packageIdleMs);
    connect(m_download, &PackageDownload::progress, this, &SelfUpdater::onDownloadProgress);
    connect(m_download, &PackageDownload::finished, this, [this](const QString &path) {
        if (!m_done)
            emit unpackZip(path);
    });
    connect(m_download, &PackageDownload::failed, this,
            [this](const QString &message) { fail(QStringLiteral("Download failed: "), message); });
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    for (const QString &argument : arguments)
        qDebug() << argument;
}

SelfUpdater::~SelfUpdater() = default;

void SelfUpdater::buildWindow()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("SelfUpdaterClass"));
    resize(677, 31);
    setWindowTitle(QCoreApplication::translate("SelfUpdaterClass", "启动器更新程序"));
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    // Wider and taller than the window, so that only its middle shows.
    m_progressBar->setGeometry(-10, -10, 691, 51);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setStyleSheet(QString::fromUtf8(kProgressBarStyle));
}

bool SelfUpdater::isDone() const
{
    return m_done;
}

void SelfUpdater::requestVersionInfo()
{
    if (m_cdnUrl.isEmpty()) {
        fail(QStringLiteral("launcherCdnUrl is null or empty"));
        return;
    }
    // Whatever happens next, the launcher restarted at the end is a whole one.
    if (QFileInfo(m_launcherDir).isDir()) {
        m_lock = LauncherReplacer::lock(m_launcherDir);
        if (!m_lock) {
            fail(QStringLiteral("another update of the launcher is running in "), m_launcherDir);
            return;
        }
        LauncherReplacer::restoreWhileLocked(m_launcherDir);
    }
    QUrl url(m_cdnUrl + QStringLiteral("/version/version.json"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("data"), m_newVersion);
    // Still empty here, yet sent as an item with an empty value ("sign=").
    query.addQueryItem(QStringLiteral("sign"), m_packageMd5.isNull() ? QString(QLatin1String("")) : m_packageMd5);
    query.addQueryItem(QStringLiteral("time"), QString::number(QDateTime::currentSecsSinceEpoch()));
    url.setQuery(query);
    qDebug() << "versionUrl : " << url;
    m_client.get(url.toString())
        .subscribe(NetQt::CallbackKind::Finished,
                   NetQt::BytesCallback([this](QByteArray data) { onVersionInfo(data); }))
        .subscribe(NetQt::CallbackKind::Error, NetQt::BytesCallback([this](QByteArray error) {
                       fail(QStringLiteral("error: "), QString::fromLocal8Bit(error));
                   }))
        .timeoutMs(m_versionRequestTimeoutMs)
        .retryCount(3)
        .blocking(true)
        .exec();
}

void SelfUpdater::onVersionInfo(const QByteArray &data)
{
    if (m_done)
        return;
    const QJsonObject document = QJsonDocument::fromJson(data).object();
    // The launcher stores what it is given as its version: a document without a
    // usable one leaves the version the launcher asked for.
    const QString documentVersion = document.value(QStringLiteral("packageVersion")).toVariant().toString();
    bool numeric = false;
    documentVersion.toULongLong(&numeric);
    if (numeric)
        m_newVersion = documentVersion;
    else
        qDebug() << "packageVersion not a version:" << documentVersion;
    m_packageName = document.value(QStringLiteral("launcher_name")).toString();
    m_packageMd5 = document.value(QStringLiteral("md5")).toString();
    m_packageSize = declaredSize(document.value(QStringLiteral("fileSize")));
    qDebug() << "m_fileSize : " << m_packageSize;
    if (m_packageName.isEmpty() || !Orvane::Md5Hash::isHexDigest(m_packageMd5)) {
        fail(QStringLiteral("version document names no package or no checksum: "), QString::fromUtf8(data));
        return;
    }
    // The document may name the package by a path under the CDN ("v2/pkg.7z"):
    // that path is only ever fetched, from the CDN's own host. What lands on disk
    // is its last segment, a file in the updater's folder: never a path, never one
    // of the launcher's own files.
    const QUrl relative(m_packageName);
    m_packageFileName = relative.path().section(QLatin1Char('/'), -1);
    if (!relative.isValid() || !relative.isRelative() || !relative.host().isEmpty() ||
        !Orvane::SafeName::isSafe(m_packageFileName)) {
        fail(QStringLiteral("version document names an unusable package: "), m_packageName);
        return;
    }
    if (m_packageSize <= 0 || m_packageSize > kMaxPackageSize) {
        fail(QStringLiteral("version document declares no usable package size: "),
             document.value(QStringLiteral("fileSize")).toVariant().toString());
        return;
    }
    // A bare name replaces the last path segment of the base; it lands under the
    // base only when the base ends with "/".
    QUrl packageUrl = QUrl(m_cdnUrl).resolved(QUrl(m_packageName));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sign"), m_packageMd5);
    packageUrl.setQuery(query);
    emit downloadZip(packageUrl.toString());
}

void SelfUpdater::onDownloadZip(QString url)
{
    if (m_done)
        return;
    if (m_launcherDir.isEmpty() || !QFileInfo(m_launcherDir).isDir()) {
        fail(QStringLiteral("launcher folder not found: "), m_launcherDir);
        return;
    }
    if (!preparePackagePath())
        return;
    // A package an earlier run downloaded whole is used again once its checksum
    // says it is this one; one that is not is fetched anew.
    const QFileInfo present(m_packagePath);
    if (present.isFile() && present.size() == m_packageSize && isPackageIntact(m_packagePath)) {
        qDebug() << "package already downloaded:" << m_packagePath;
        emit unpackZip(m_packagePath);
        return;
    }
    if (present.isFile() && present.size() >= m_packageSize) {
        qDebug() << "stale package removed:" << m_packagePath;
        QFile::remove(m_packagePath);
    }
    m_download->start(QUrl(url), m_packagePath, m_packageSize);
}

// The download folder is the updater's own: created by it, never a link, and the
// package in it a plain file, so no byte is ever written through a link.
bool SelfUpdater::preparePackagePath()
{
    const QString dir = QDir(m_launcherDir).absoluteFilePath(QLatin1String(DownloadFolder));
    const QFileInfo folder(dir);
    if (folder.isSymLink() || (folder.exists() && !folder.isDir())) {
        fail(QStringLiteral("download folder is not the updater's: "), dir);
        return false;
    }
    if (!folder.exists() && !QDir().mkdir(dir)) {
        fail(QStringLiteral("Download failed: "), QStringLiteral("cannot create %1").arg(dir));
        return false;
    }
    m_downloadDir = dir;
    m_packagePath = QDir(dir).filePath(m_packageFileName);
    const QFileInfo package(m_packagePath);
    if (package.isSymLink() || (package.exists() && !package.isFile())) {
        fail(QStringLiteral("download target is not a plain file: "), m_packagePath);
        return false;
    }
    return true;
}

bool SelfUpdater::isPackageIntact(const QString &path) const
{
    return Orvane::Md5Hash::fileMatches(path, m_packageMd5);
}

void SelfUpdater::onDownloadProgress(qint64 received, qint64)
{
    if (m_packageSize <= 0)
        return;
    const int percent = static_cast<int>(static_cast<double>(received) / m_packageSize * 100);
    if (percent >= 0 && percent <= 100)
        m_progressBar->setValue(percent);
}

void SelfUpdater::onUnpackZip(QString filePath)
{
    if (m_done)
        return;
    qDebug() << "开始unpack";
    // Nothing unverified is ever unpacked over the launcher. A package that does not
    // match is a failed download, and it goes, so that the next update fetches it anew.
    const QString md5 = Orvane::Md5Hash::ofFile(filePath);
    if (!Orvane::Md5Hash::matches(md5, m_packageMd5)) {
        QFile::remove(filePath);
        fail(QStringLiteral("Download failed: "),
             QStringLiteral("MD5 of %1 is %2, expected %3").arg(filePath, md5, m_packageMd5));
        return;
    }
    m_unpackDir = std::make_unique<QTemporaryDir>();
    if (!m_unpackDir->isValid()) {
        fail(QStringLiteral("解压缩失败："), m_unpackDir->errorString());
        return;
    }
    const QString sevenZip = Orvane::SevenZipCommand::programPath(m_launcherDir);
    if (!QFileInfo(sevenZip).isFile()) {
        fail(QStringLiteral("解压的7z.exe不存在："), sevenZip);
        return;
    }
    const QStringList arguments = Orvane::SevenZipCommand::extractArguments(filePath, m_unpackDir->path(),
                                                                            Orvane::SevenZipCommand::Progress::Silent);
    qDebug() << sevenZip << arguments.join(QLatin1Char(' '));
    m_unpackingPackage = filePath;
    if (!m_extractor.start(sevenZip, arguments)) {
        fail(QStringLiteral("解压缩失败："), m_extractor.errorString());
        return;
    }
    qDebug() << "结束解压 : " << filePath << " , 7z：" << sevenZip;
}

void SelfUpdater::onUnpackFinished()
{
    if (m_done)
        return;
    qDebug() << "解压缩完成";
    LauncherReplacer replacer(m_unpackDir->path(), m_launcherDir);
    const bool replaced = replacer.run();
    m_unpackDir.reset();
    if (!replaced) {
        fail(QStringLiteral("copy failed, launcher left as it was: "), replacer.errorString());
        return;
    }
    QFile::remove(m_unpackingPackage);
    restartLauncher(m_newVersion);
}

void SelfUpdater::fail(const QString &what, const QString &detail)
{
    if (m_done)
        return;
    if (detail.isNull())
        qDebug() << what;
    else
        qDebug() << what << detail;
    restartLauncher(QStringLiteral("-1"));
}

// The launcher named by the arguments; without a usable one (wrong argument count,
// a path that does not exist) the launcher beside this program, which is where the
// launcher places its temporary copy of the updater.
QString SelfUpdater::launcherProgram() const
{
    if (!m_launcherExe.isEmpty() && QFileInfo(m_launcherExe).isFile())
        return m_launcherExe;
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(Orvane::Platform::executableName(QStringLiteral("OrvaneLauncher")));
}

void SelfUpdater::restartLauncher(const QString &argument)
{
    if (m_done)
        return;
    m_done = true;
    m_extractor.cancel();
    m_download->cancel();
    // Only an empty folder goes: a partial package stays to be continued.
    if (!m_downloadDir.isEmpty())
        QDir().rmdir(m_downloadDir);
    // The launcher about to start may check its folder at once.
    m_lock.reset();
    qDebug() << "更新完成";
    const QString program = launcherProgram();
    qDebug() << "exePath : " << program;
    if (!QProcess::startDetached(program, {argument}, QFileInfo(program).absolutePath()))
        qDebug() << "launcher not started:" << program << argument;
    close();
    // Ends the event loop, or keeps main from entering it when the restart came
    // from inside the blocking version request.
    QCoreApplication::exit(0);
}
