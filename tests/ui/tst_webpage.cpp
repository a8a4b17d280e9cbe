// The news page: a clicked link, in the page or in an embedded frame, goes to
// the system browser and the page stays; navigations the page makes itself
// are followed inside the view.
#include "BrowserRecorder.h"
#include "UiFixture.h"
#include "ui/UiWebEnginePage.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QWebEngineView>
#include <QtTest>

using namespace Orvane;

class TestWebPage : public QObject
{
    Q_OBJECT

    UiFixture m_fixture;
    BrowserRecorder m_browser;
    QWebEngineView *m_view = nullptr;
    UiWebEnginePage *m_page = nullptr;
    QUrl m_pageUrl;

    QUrl writePage(const QString &name, const QString &body)
    {
        QFile f(m_fixture.path(name));
        f.open(QIODevice::WriteOnly);
        f.write(("<html><body style='margin:0'>" + body + "</body></html>").toUtf8());
        return QUrl::fromLocalFile(f.fileName());
    }
    bool load(const QUrl &url)
    {
        QSignalSpy finished(m_page, &QWebEnginePage::loadFinished);
        m_page->setUrl(url);
        return finished.wait(30000) && finished.last().at(0).toBool();
    }
    void clickAt(const QPoint &pos)
    {
        QWidget *target = m_view->focusProxy() ? m_view->focusProxy() : m_view;
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, pos);
    }

private slots:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler("http", &m_browser, "openUrl");
        m_view = new QWebEngineView;
        m_page = new UiWebEnginePage(m_view);
        m_view->setPage(m_page);
        m_view->resize(800, 600);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view));
        const QUrl frame = writePage("frame.html", "<a id='f' href='http://127.0.0.1:9/in-frame' "
                                                   "style='display:block;height:200px;background:#ccc'>frame</a>");
        m_pageUrl = writePage("index.html",
                              "<a id='l' href='http://127.0.0.1:9/news/1' style='display:block;height:200px;"
                              "background:#fc0'>news</a><iframe src='" + frame.toString() +
                                  "' style='border:0;width:600px;height:250px'></iframe>"
                                  "<form action='" + writePage("sent.html", "sent").toString() + "'></form>");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler("http");
        delete m_view;
    }
    void init()
    {
        QVERIFY(load(m_pageUrl));
        m_browser.opened.clear();
        QTest::qWait(300); // let the page paint before it is clicked
    }

    void clickedLinkOpensTheBrowser_data()
    {
        QTest::addColumn<QPoint>("where");
        QTest::addColumn<QString>("url");
        QTest::newRow("main frame") << QPoint(100, 100) << "http://127.0.0.1:9/news/1";
        QTest::newRow("embedded frame") << QPoint(100, 300) << "http://127.0.0.1:9/in-frame";
    }
    void clickedLinkOpensTheBrowser()
    {
        QFETCH(QPoint, where);
        QFETCH(QString, url);
        clickAt(where);
        QTRY_COMPARE_WITH_TIMEOUT(m_browser.opened.size(), 1, 20000);
        QCOMPARE(m_browser.opened.first(), QUrl(url));
        QTest::qWait(200);
        QCOMPARE(m_page->url(), m_pageUrl);
    }

    void navigationByThePageIsFollowed()
    {
        QSignalSpy finished(m_page, &QWebEnginePage::loadFinished);
        m_page->runJavaScript("document.forms[0].submit()");
        QVERIFY(finished.wait(30000));
        QCOMPARE(m_page->url().fileName(), QString("sent.html"));
        QVERIFY(m_browser.opened.isEmpty());
    }
};

QTEST_MAIN(TestWebPage)
#include "tst_webpage.moc"
