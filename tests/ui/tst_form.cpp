// The main window's form: the widgets the controller and the window rely on,
// where they sit, what they say and how they stack.
#include "UiFixture.h"
#include "ui/OrvaneLauncherClass.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QWebEngineView>
#include <QtTest>

// Builds the generated form once into a bare QMainWindow and checks its widgets directly, with no
// controller attached. m_fixture is constructed with the test object, before initTestCase, so the
// private home folders exist before the web view is created.
class TestForm : public QObject
{
    Q_OBJECT

    UiFixture m_fixture;
    // setupUi parents every widget to this window, so deleting it in cleanupTestCase frees the
    // whole form.
    QMainWindow *m_window = nullptr;
    // Holds pointers into m_window's children; they are valid only between initTestCase and
    // cleanupTestCase.
    Ui::OrvaneLauncherClass m_ui;

    // findChild searches recursively by object name and returns null when nothing matches.
    QWidget *widget(const QString &name) const { return m_window->findChild<QWidget *>(name); }

private slots:
    void initTestCase()
    {
        // One form serves every test function and data row, so a state change such as the toggle's
        // checked state carries into later functions.
        m_window = new QMainWindow;
        m_ui.setupUi(m_window);
    }
    void cleanupTestCase() { delete m_window; }

    void windowIsFixedAndNamed()
    {
        QCOMPARE(m_window->objectName(), QString("OrvaneLauncherClass"));
        // Equal minimum and maximum sizes pin the window at 1280 by 720.
        QCOMPARE(m_window->minimumSize(), QSize(1280, 720));
        QCOMPARE(m_window->maximumSize(), QSize(1280, 720));
        QCOMPARE(m_window->windowTitle(), QString("Veyrun启动器"));
        QCOMPARE(m_window->centralWidget(), m_ui.centralWidget);
    }

    // One row per widget placed directly on the central widget. The text column is compared only
    // for labels and buttons, where an empty string means the text must be empty.
    void widgets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("showButton") << "showButton" << QRect(860, 610, 277, 59) << "正在初始化";
        QTest::newRow("progressBar") << "progressBar" << QRect(40, 610, 691, 23) << QString();
        QTest::newRow("downloadStoreLabel") << "downloadStoreLabel" << QRect(40, 580, 491, 31) << "下载游戏资源中";
        QTest::newRow("downloadSpeedLabel") << "downloadSpeedLabel" << QRect(40, 640, 311, 21) << "下载速度：";
        QTest::newRow("remainTimeTitleLabel") << "remainTimeTitleLabel" << QRect(570, 580, 101, 31) << "预计剩余时间：";
        QTest::newRow("installDirButton") << "installDirButton" << QRect(40, 680, 141, 31) << "修改安装路径";
        QTest::newRow("showInstallPathLabel") << "showInstallPathLabel" << QRect(20, 661, 561, 20) << "存放位置";
        QTest::newRow("downloadControlButton") << "downloadControlButton" << QRect(740, 610, 21, 21) << QString();
        // The view starts at y 39, two pixels inside the 41-pixel title row. It ends at 719, while
        // the background below it reaches 729.
        QTest::newRow("webEngineView") << "webEngineView" << QRect(0, 39, 1280, 680) << QString();
        QTest::newRow("backgroundLabel") << "backgroundLabel" << QRect(0, 39, 1280, 690) << QString();
        QTest::newRow("remainTimeLabel") << "remainTimeLabel" << QRect(670, 580, 71, 31) << QString();
        // The layout holder is 1281 wide, one pixel wider than the window and than the title bar
        // label under it.
        QTest::newRow("horizontalLayoutWidget") << "horizontalLayoutWidget" << QRect(0, 0, 1281, 41) << QString();
        QTest::newRow("titleBarLabel") << "titleBarLabel" << QRect(0, 0, 1280, 41) << "TextLabel";
    }
    void widgets()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QWidget *w = widget(name);
        QVERIFY2(w, qPrintable(name));
        // Requiring the central widget as the direct parent rules out widgets nested inside the
        // title row.
        QCOMPARE(w->parentWidget(), m_ui.centralWidget);
        // QTEST compares with the row's geometry column, in coordinates relative to the parent.
        QTEST(w->geometry(), "geometry");
        // qobject_cast returns null for other types, so a widget that is neither a label nor a
        // button skips both text checks.
        if (auto *label = qobject_cast<QLabel *>(w))
            QCOMPARE(label->text(), text);
        if (auto *button = qobject_cast<QPushButton *>(w))
            QCOMPARE(button->text(), text);
    }

    void stackingOrder()
    {
        // raise() puts a widget last among its siblings: the children's order
        // is the stacking order, bottom first.
        QStringList order;
        // isWidgetType drops non-widget children; what remains is in creation order, with raised
        // widgets moved to the end.
        for (QObject *child : m_ui.centralWidget->children()) {
            if (child->isWidgetType())
                order << child->objectName();
        }
        // repairResultLabel is on top here but has no row in widgets_data, so only its place in
        // the stack is checked.
        const QStringList expected{"titleBarLabel",         "backgroundLabel",      "webEngineView",
                                   "downloadControlButton", "downloadStoreLabel",   "installDirButton",
                                   "progressBar",           "remainTimeTitleLabel", "showButton",
                                   "showInstallPathLabel",  "remainTimeLabel",      "horizontalLayoutWidget",
                                   "downloadSpeedLabel",    "repairResultLabel"};
        QCOMPARE(order, expected);
    }

    void titleRow()
    {
        QHBoxLayout *row = m_ui.horizontalLayout;
        // Six items: two labels, a spacer, then the settings, minimize and close buttons.
        QCOMPARE(row->count(), 6);
        QCOMPARE(row->itemAt(0)->widget(), m_ui.label_2);
        QCOMPARE(row->itemAt(1)->widget(), m_ui.titleLabel);
        QVERIFY(row->itemAt(2)->spacerItem());
        QCOMPARE(row->itemAt(3)->widget(), m_ui.settingsBtn);
        QCOMPARE(row->itemAt(4)->widget(), m_ui.minimizeBtn);
        QCOMPARE(row->itemAt(5)->widget(), m_ui.closeBtn);
        // Stretch factors in item order: the spacer and the first two buttons get 1, and the close
        // button gets 2.
        const QList<int> stretch{0, 0, 1, 1, 1, 2};
        for (int i = 0; i < stretch.size(); ++i)
            QCOMPARE(row->stretch(i), stretch.at(i));
        // QMargins is left, top, right, bottom: 5 pixels above the row and 10 after the close
        // button.
        QCOMPARE(row->contentsMargins(), QMargins(0, 5, 10, 0));
        QCOMPARE(row->spacing(), 10);
        for (QPushButton *b : {m_ui.settingsBtn, m_ui.minimizeBtn, m_ui.closeBtn}) {
            // Equal minimum and maximum sizes fix each title button at 25 by 25, the size of their
            // pictures in picturesAreCompiledIn.
            QCOMPARE(b->minimumSize(), QSize(25, 25));
            QCOMPARE(b->maximumSize(), QSize(25, 25));
        }
        QCOMPARE(m_ui.titleLabel->text(), QString("Veyrun"));
        QCOMPARE(m_ui.titleLabel->minimumSize(), QSize(120, 30));
    }

    void fontsAndStates()
    {
        QCOMPARE(m_ui.showButton->font().family(), QString("思源黑体 CN Medium"));
        QCOMPARE(m_ui.showButton->font().pointSize(), 22);
        QCOMPARE(m_ui.showButton->minimumSize(), QSize(277, 59));
        QCOMPARE(m_ui.downloadStoreLabel->font().pointSize(), 9);
        QCOMPARE(m_ui.remainTimeTitleLabel->font().pointSize(), 11);
        QCOMPARE(m_ui.installDirButton->font().pointSize(), 13);
        QVERIFY(m_ui.downloadControlButton->isCheckable());
        QVERIFY(!m_ui.downloadControlButton->isChecked());
        QVERIFY(!m_ui.progressBar->isTextVisible());
        QCOMPARE(m_ui.progressBar->value(), 0);
        // Only the path of the initial URL is compared, so the host and any query are left out of
        // the check.
        QCOMPARE(m_ui.webEngineView->url().path(), QString("/sdk/html/pc1001"));
        QCOMPARE(m_ui.webEngineView->minimumSize(), QSize(1280, 680));
        // The width is fixed at 1280, while the height may range from 680 to 720.
        QCOMPARE(m_ui.webEngineView->maximumSize(), QSize(1280, 720));
    }

    // The pause toggle shows the pause picture (two bars) while a download
    // runs and the start picture (a triangle) while it is paused.
    void controlButtonPictureFollowsCheckedState()
    {
        m_ui.webEngineView->hide(); // the dark background behind the toggle
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // The offset 13,7 falls inside the toggle's 21 by 21 area.
        const QPoint inRightBar = m_ui.downloadControlButton->geometry().topLeft() + QPoint(13, 7);
        const auto brightness = [&] {
            const QColor c = m_window->grab().toImage().pixelColor(inRightBar);
            // The mean of the three channels, from 0 to 255; for example, white gives 255 and pure
            // red (255,0,0) gives 85.
            return (c.red() + c.green() + c.blue()) / 3;
        };
        m_ui.downloadControlButton->setChecked(false);
        // Unchecked must be bright at the sampled point, above 230, and checked must be dark
        // there, below 150.
        QVERIFY2(brightness() > 230, "pause bars expected");
        m_ui.downloadControlButton->setChecked(true);
        QVERIFY2(brightness() < 150, "start triangle expected");
        // Hidden again so the shared window is left as initTestCase created it.
        m_window->hide();
    }

    // A missing resource loads as a null image of size 0 by 0, so it fails the size comparison
    // instead of passing silently.
    void picturesAreCompiledIn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("mainBtn") << ":/Resource/icon/mainBtn.png" << QSize(277, 59);
        QTest::newRow("mainBtnTouch") << ":/Resource/icon/mainBtnTouch.png" << QSize(277, 59);
        QTest::newRow("start") << ":/Resource/icon/start.png" << QSize(21, 21);
        QTest::newRow("stop") << ":/Resource/icon/stop.png" << QSize(21, 21);
        QTest::newRow("setting") << ":/Resource/icon/setting.png" << QSize(25, 25);
        QTest::newRow("minimize") << ":/Resource/icon/minimize.png" << QSize(25, 25);
        QTest::newRow("close") << ":/Resource/icon/close.png" << QSize(25, 25);
        // Matches the 1280 by 690 geometry of backgroundLabel.
        QTest::newRow("bg") << ":/Resource/bg/bg.png" << QSize(1280, 690);
        QTest::newRow("icon") << ":/Resource/icon/default_icon.png" << QSize(64, 64);
        QTest::newRow("clicked") << ":/Resource/icon/CommonSettings/clicked.png" << QSize(32, 32);
        QTest::newRow("unclicked") << ":/Resource/icon/CommonSettings/unclicked.png" << QSize(32, 32);
    }
    void picturesAreCompiledIn()
    {
        QFETCH(QString, path);
        QTEST(QImage(path).size(), "size");
    }
};

// QTEST_MAIN creates the application object the widgets need and runs the private slots as tests.
// The moc include supplies the Q_OBJECT code for a class defined only in this source file.
QTEST_MAIN(TestForm)
#include "tst_form.moc"
