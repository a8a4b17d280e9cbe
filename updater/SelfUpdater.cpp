#include "SelfUpdater.h"

#include "Md5Hash.h"
#include "Platform.h"
#include "archive/SevenZipCommand.h"
#include "downloader/HttpDownloader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include "LauncherReplacer.h"

namespace {

const char *const kProgressBarStyle =
    "QProgressBar{\n\tfont:9pt;\n\tborder-radius:5px;\n\ttext-align:center;\n\tborder:1px solid #E8EDF2;\n"
    "\tbackground-color: rgba(255, 255, 255, 50);\n\tborder-color: rgba(180, 180, 180, 50);\n"
    "\tfont: 57 9pt \"思源黑体 CN Medium\";\n\toutline: none;\n}\n"
    "QProgressBar:chunk{\n\tborder-radius:5px;\n\n\tbackground-color: rgba(38, 210, 254, 255);\n}";

QString fileMd5(const QString &path)
{
    QFile file(path);
    Orvane::Md5Hash hash;
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

SelfUpdater::SelfUpdater(const QStringList &arguments, QWidget *parent)
    : QWidget(parent)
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
    if (QFileInfo(m_launcherDir).isDir())
        LauncherReplacer::restoreInterruptedUpdates(m_launcherDir);
    QUrl url(m_cdnUrl + QStringLiteral("/version/version.json"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("data"), m_newVersion);
    // Still empty here, yet sent as an item with an empty value ("sign=").
    query.addQueryItem(QStringLiteral("sign"), m_packageMd5.isNull() ? QString(QLatin1String("")) : m_packageMd5);
    query.addQueryItem(QStringLiteral("time"), QString::number(QDateTime::currentSecsSinceEpoch()));
    url.setQuery(query);
    qDebug() << "versionUrl : " << url;
    m_client.get(url.toString())
        .subscribe(NetQt::CallbackKind::Finished, NetQt::BytesCallback([this](QByteArray data) { onVersionInfo(data); }))
        .subscribe(NetQt::CallbackKind::Error,
                   NetQt::BytesCallback([this](QByteArray error) { fail(QStringLiteral("error: "), QString::fromLocal8Bit(error)); }))
        .timeoutMs(kVersionRequestTimeoutMs)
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
    m_packageSize = document.value(QStringLiteral("fileSize")).toVariant().toString().toLongLong();
    qDebug() << "m_fileSize : " << m_packageSize;
    static const QRegularExpression md5Pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{32}")));
    if (m_packageName.isEmpty() || !md5Pattern.match(m_packageMd5).hasMatch()) {
        fail(QStringLiteral("version document names no package or no checksum: "), QString::fromUtf8(data));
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

// The package lands in the launcher's folder under the last part of its name only:
// a name from the server never reaches outside that folder.
QString SelfUpdater::packagePath() const
{
    const QString name = NetQt::HttpDownloader::safeFileName(m_packageName);
    return name.isEmpty() ? QString() : QDir(m_launcherDir).absoluteFilePath(name);
}

void SelfUpdater::onDownloadZip(QString url)
{
    if (m_done)
        return;
    if (m_launcherDir.isEmpty() || !QFileInfo(m_launcherDir).isDir()) {
        fail(QStringLiteral("launcher folder not found: "), m_launcherDir);
        return;
    }
    const QString target = packagePath();
    if (target.isEmpty()) {
        fail(QStringLiteral("no file name in the package name: "), m_packageName);
        return;
    }
    discardStalePackage(target);
    m_client.get(url)
        .attribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy)
        .saveToFile(target)
        .subscribe(NetQt::CallbackKind::DownloadFileProgress,
                   NetQt::ProgressCallback([this](qint64 received, qint64 total) { onDownloadProgress(received, total); }))
        .subscribe(NetQt::CallbackKind::DownloadFileFinished,
                   NetQt::StringCallback([this, target](QString) {
                       if (!m_done)
                           emit unpackZip(target);
                   }))
        .subscribe(NetQt::CallbackKind::DownloadFileError,
                   NetQt::StringCallback([this](QString message) { fail(QStringLiteral("Download failed: "), message); }))
        .retryCount(2)
        .exec();
}

// A file of the package's full size is taken by the download as complete; one
// whose content is wrong (an older package of the same size, a damaged one) must
// be fetched again, not found "already downloaded" and refused every time.
void SelfUpdater::discardStalePackage(const QString &path) const
{
    const QFileInfo info(path);
    if (!info.isFile() || m_packageSize <= 0 || info.size() < m_packageSize || isPackageIntact(path))
        return;
    qDebug() << "stale package removed:" << path;
    QFile::remove(path);
}

bool SelfUpdater::isPackageIntact(const QString &path) const
{
    return fileMd5(path).compare(m_packageMd5, Qt::CaseInsensitive) == 0;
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
    const QString md5 = fileMd5(filePath);
    if (md5.compare(m_packageMd5, Qt::CaseInsensitive) != 0) {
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
    const QStringList arguments = Orvane::SevenZipCommand::extractArguments(
        filePath, m_unpackDir->path(), Orvane::SevenZipCommand::Progress::Silent);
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
