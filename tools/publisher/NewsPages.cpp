/*
 * Generates the static HTML pages that the service serves under its news path: an index with links
 * and an embedded frame, the frame itself, and three text pages (agreement, privacy, patch notes).
 * write() renders every page in memory, creates the folder, then stores each file through
 * AtomicFileWriter and stops at the first file that fails. All pages share one inline style block
 * and point at each other only by relative file names, so the folder works wherever it is served.
 */
#include "NewsPages.h"

#include "platform/AtomicFileWriter.h"

#include <QDir>

namespace OrvanePublisher {

namespace {

// This block is inlined into every page's head, so no page needs a separate stylesheet request;
// its iframe rule sizes the frame that indexPage embeds.
const char kStyle[] = "<style>body{margin:0;padding:16px;font-family:'Noto Sans CJK SC',sans-serif;"
                      "background:#101820;color:#e8edf2}a{color:#26d2fe}h1{font-size:20px}"
                      "li{margin:6px 0}iframe{border:1px solid #2a3a4a;width:100%;height:90px}</style>";

} // namespace

bool NewsPages::write(const QString &dir, QString *error)
{
    // These file names must match the relative links inside indexPage, framePage and textPage
    // (frame.html, patch-notes.html, agreement.html, privacy.html, index.html); renaming one
    // without the other breaks a link.
    const QList<QPair<QString, QByteArray>> pages{
        {QStringLiteral("index.html"), indexPage()},
        {QStringLiteral("frame.html"), framePage()},
        {QStringLiteral("agreement.html"),
         textPage(QStringLiteral("用户协议"), QStringLiteral("Veyrun 用户协议（本地示例）。"))},
        {QStringLiteral("privacy.html"),
         textPage(QStringLiteral("隐私政策"), QStringLiteral("Veyrun 隐私政策（本地示例）。"))},
        {QStringLiteral("patch-notes.html"),
         textPage(QStringLiteral("更新公告"), QStringLiteral("新版本已发布：修复了若干问题。"))}};
    QDir().mkpath(dir);
    for (const auto &page : pages) {
        const QString path = QDir(dir).filePath(page.first);
        // Stops at the first failing page and leaves error as the writer set it; pages written
        // before it stay on disk.
        if (!Orvane::AtomicFileWriter::write(path, page.second, error))
            return false;
    }
    return true;
}

QByteArray NewsPages::indexPage()
{
    return QByteArrayLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                             "<title>Veyrun 新闻</title>") +
           kStyle +
           QStringLiteral("</head><body>\n<h1>Veyrun 新闻</h1>\n<ul>\n"
                          "<li><a href=\"patch-notes.html\">更新公告</a></li>\n"
                          "<li><a href=\"agreement.html\">用户协议</a></li>\n"
                          "<li><a href=\"privacy.html\">隐私政策</a></li>\n"
                          "<li><a href=\"https://www.example.com/veyrun\" target=\"_blank\">官方网站</a></li>\n"
                          "</ul>\n<iframe src=\"frame.html\" title=\"活动\"></iframe>\n</body></html>\n")
               .toUtf8();
}

QByteArray NewsPages::framePage()
{
    return QByteArrayLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">") + kStyle +
           QStringLiteral("</head><body>\n<p>活动：<a href=\"https://www.example.com/veyrun/event\">查看详情</a></p>\n"
                          "</body></html>\n")
               .toUtf8();
}

QByteArray NewsPages::textPage(const QString &title, const QString &body)
{
    // The title goes into both <title> and the heading; title and body are inserted as given, with
    // no HTML escaping, so they must be plain text without markup.
    return QByteArrayLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">") +
           QStringLiteral("<title>%1</title>").arg(title).toUtf8() + kStyle +
           QStringLiteral("</head><body>\n<h1>%1</h1>\n<p>%2</p>\n<p><a href=\"index.html\">返回</a></p>\n"
                          "</body></html>\n")
               .arg(title, body)
               .toUtf8();
}

} // namespace OrvanePublisher
