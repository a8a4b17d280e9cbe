/*
 * Builds the launcher's fixed 1280 by 720 main window in code. setupUi creates each child widget
 * on one central widget at an absolute position, except the title row, which a horizontal layout
 * arranges. It then fixes the stacking order, sets the texts through retranslateUi and connects
 * slots by object name. The two helpers in the anonymous namespace share the label font and the
 * title-bar button style. Each widget pointer is kept in a member of the form, and UIController
 * reaches the widgets through those members to change texts, visibility and progress.
 */
#include "ui/OrvaneLauncherClass.h"

#include "ui/LauncherResources.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QWebEngineView>
#include <QWidget>

namespace Ui {

// The web view opens this page during setup. UIController then gives the view its own page, so
// this address serves only until then.
const char *const OrvaneLauncherClass::kDesignPageUrl = "https://news.veyrun.orvane.com/sdk/html/pc1001";

namespace {

// Every label font and the info style sheets name this family. If it is not installed, Qt falls
// back to another family.
const char *const kFormFamily = "思源黑体 CN Medium";

// Used by the info labels and the two remaining-time labels. Callers differ only in the antialias
// flag, and remainTimeLabel passes false.
QFont labelFont(int pointSize, bool antialias)
{
    QFont font;
    font.setFamily(QString::fromUtf8(kFormFamily));
    font.setPointSize(pointSize);
    font.setBold(false);
    font.setItalic(false);
    font.setWeight(7);
    if (antialias)
        font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The three title-bar buttons differ only in their picture.
QString titleButtonStyle(const char *picture)
{
    // %1 takes the picture's file name, so "close.png" becomes url(:/Resource/icon/close.png). The
    // name passes through QLatin1String, so it must be Latin-1. The button is transparent at rest
    // and when pressed, and dark grey only under the mouse.
    return QString::fromUtf8(
               "QPushButton\n{\n\timage: url(:/Resource/icon/%1);\n\tbackground-color: rgba(0, 0, 0, 0);\n"
               "\toutline: none;\n}\n\nQPushButton:hover\n{\n\tbackground-color: rgba(50, 50, 50, 255);\n}\n\n"
               "QPushButton:pressed\n{\n\tbackground-color: rgba(0, 0, 0, 0);\n}\n")
        .arg(QLatin1String(picture));
}

// Matching minimum and maximum sizes fix the button at 25 by 25. The caller adds it to the layout,
// so the caller decides its place in the row.
QPushButton *titleButton(QWidget *parent, const char *name, const char *picture)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(QSize(25, 25));
    button->setMaximumSize(QSize(25, 25));
    button->setStyleSheet(titleButtonStyle(picture));
    return button;
}

// Style for the white info labels. Its font rule repeats the family of kFormFamily at 9 points.
const char *const kInfoLabelStyle = "color: rgb(255, 255, 255);\nfont: 57 9pt \"思源黑体 CN Medium\";\noutline: none;";

} // namespace

// Must run once on a window before retranslateUi or UIController touch any member, because the
// members are only created here.
void OrvaneLauncherClass::setupUi(QMainWindow *window)
{
    // Runs before any style sheet that names a :/Resource image is set.
    Orvane::ensureLauncherResources();

    // A name the caller has already given the window is kept.
    if (window->objectName().isEmpty())
        window->setObjectName(QString::fromUtf8("OrvaneLauncherClass"));
    // Equal minimum and maximum sizes pin the window at 1280 by 720, which the absolute geometries
    // below rely on.
    window->resize(1280, 720);
    window->setMinimumSize(QSize(1280, 720));
    window->setMaximumSize(QSize(1280, 720));
    // Child widgets that set no font of their own inherit this 1 point font.
    QFont windowFont;
    windowFont.setPointSize(1);
    window->setFont(windowFont);
    window->setStyleSheet(QString());

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QString::fromUtf8("centralWidget"));
    centralWidget->setStyleSheet(QString());

    // The main action button at the lower right. UIController::applyLook sets its text and enabled
    // state for each installer status, and setUpPressAnimation shrinks it while it is held.
    showButton = new QPushButton(centralWidget);
    showButton->setObjectName(QString::fromUtf8("showButton"));
    showButton->setGeometry(QRect(860, 610, 277, 59));
    showButton->setMinimumSize(QSize(277, 59));
    QFont buttonFont;
    buttonFont.setFamily(QString::fromUtf8(kFormFamily));
    buttonFont.setPointSize(22);
    buttonFont.setBold(false);
    buttonFont.setWeight(50);
    buttonFont.setKerning(true);
    buttonFont.setStyleStrategy(QFont::PreferAntialias);
    showButton->setFont(buttonFont);
    // Hovering swaps in the touch image, and pressing restores the normal one.
    showButton->setStyleSheet(QString::fromUtf8(
        "QPushButton\n{\n\tcolor:rgb(255, 255, 255);\n\tbackground-image: url(:/Resource/icon/mainBtn.png);\n"
        "\tborder-radius:0px;\n\n}\n\nQPushButton:hover\n{\n\tbackground-image: "
        "url(:/Resource/icon/mainBtnTouch.png);\n}\n\n"
        "QPushButton:pressed\n{\n\tbackground-image: url(:/Resource/icon/mainBtn.png);\n}\n"));
    showButton->setIconSize(QSize(227, 59));

    // Starts at 0 with its percentage text hidden, so only the blue chunk shows progress.
    progressBar = new QProgressBar(centralWidget);
    progressBar->setObjectName(QString::fromUtf8("progressBar"));
    progressBar->setGeometry(QRect(40, 610, 691, 23));
    progressBar->setStyleSheet(
        QString::fromUtf8("QProgressBar{\n\tfont:9pt;\n\ttext-align:center;\n\tborder:1px solid #E8EDF2;\n"
                          "\tbackground-color: rgba(255, 255, 255, 50);\n\tborder-color: rgba(180, 180, 180, 50);\n"
                          "\tfont: 57 9pt \"思源黑体 CN Medium\";\n\toutline: none;\n}\nQProgressBar:chunk{\n"
                          "\tbackground-color: rgba(13, 132, 253, 255);\n}"));
    progressBar->setValue(0);
    progressBar->setTextVisible(false);

    // One 9 point antialiased font, shared by the info labels below; setFont keeps its own copy.
    const QFont infoFont = labelFont(9, true);

    // Sits just above the progress bar, and the speed label sits just below it.
    downloadStoreLabel = new QLabel(centralWidget);
    downloadStoreLabel->setObjectName(QString::fromUtf8("downloadStoreLabel"));
    downloadStoreLabel->setGeometry(QRect(40, 580, 491, 31));
    downloadStoreLabel->setFont(infoFont);
    downloadStoreLabel->setStyleSheet(QString::fromUtf8(kInfoLabelStyle));

    downloadSpeedLabel = new QLabel(centralWidget);
    downloadSpeedLabel->setObjectName(QString::fromUtf8("downloadSpeedLabel"));
    downloadSpeedLabel->setGeometry(QRect(40, 640, 311, 21));
    downloadSpeedLabel->setFont(infoFont);
    downloadSpeedLabel->setStyleSheet(QString::fromUtf8(kInfoLabelStyle));

    // The caption for the remaining time; remainTimeLabel at x 670 holds the value beside it.
    remainTimeTitleLabel = new QLabel(centralWidget);
    remainTimeTitleLabel->setObjectName(QString::fromUtf8("remainTimeTitleLabel"));
    remainTimeTitleLabel->setGeometry(QRect(570, 580, 101, 31));
    remainTimeTitleLabel->setFont(labelFont(11, true));
    remainTimeTitleLabel->setStyleSheet(
        QString::fromUtf8("color:rgb(198, 212, 227);\nfont: 57 11pt \"思源黑体 CN Medium\";\noutline: none;"));

    installDirButton = new QPushButton(centralWidget);
    installDirButton->setObjectName(QString::fromUtf8("installDirButton"));
    installDirButton->setGeometry(QRect(40, 680, 141, 31));
    QFont installFont;
    installFont.setPointSize(13);
    installDirButton->setFont(installFont);
    installDirButton->setStyleSheet(QString::fromUtf8(
        "QPushButton\n{\n\tbackground-color: rgba(0, 0, 0, 0);\n\tcolor: rgb(255, 216, 70);\n\tborder-radius:15px;\n"
        "\toutline: none;\n}\n\nQPushButton:hover\n{\n\tcolor: rgb(255, 214, 48);\n}\n\nQPushButton:pressed\n{\n"
        "\tcolor: rgb(242, 197, 12);\n}\n\n\n"));

    // Shows the install directory that UIController writes from GameInstaller::GetInstallDir.
    showInstallPathLabel = new QLabel(centralWidget);
    showInstallPathLabel->setObjectName(QString::fromUtf8("showInstallPathLabel"));
    showInstallPathLabel->setGeometry(QRect(20, 661, 561, 20));
    showInstallPathLabel->setFont(infoFont);
    showInstallPathLabel->setStyleSheet(QString::fromUtf8(kInfoLabelStyle));

    // A checkable pause toggle: unchecked it shows stop.png, checked it shows start.png. It starts
    // unchecked, and applyLook sets the checked state only when a look names one.
    downloadControlButton = new QPushButton(centralWidget);
    downloadControlButton->setObjectName(QString::fromUtf8("downloadControlButton"));
    downloadControlButton->setGeometry(QRect(740, 610, 21, 21));
    QFont controlFont;
    controlFont.setPointSize(11);
    downloadControlButton->setFont(controlFont);
    downloadControlButton->setStyleSheet(QString::fromUtf8(
        "QPushButton {\n    background-color: rgba(255, 255, 255, 50);\n    color: rgb(255, 216, 70);\n"
        "    border-radius: 2px;\n    border-image: url(:/Resource/icon/stop.png) 0 0 0 0 stretch stretch;\n"
        "\toutline: none;\n}\n\nQPushButton:checked {\n"
        "    border-image: url(:/Resource/icon/start.png) 0 0 0 0 stretch stretch;\n}\n"));
    downloadControlButton->setCheckable(true);
    downloadControlButton->setChecked(false);

    // Covers the window below the 39 pixel title strip. UIController installs its own page and
    // hides the view until a load succeeds.
    webEngineView = new QWebEngineView(centralWidget);
    webEngineView->setObjectName(QString::fromUtf8("webEngineView"));
    webEngineView->setGeometry(QRect(0, 39, 1280, 680));
    webEngineView->setMinimumSize(QSize(1280, 680));
    webEngineView->setMaximumSize(QSize(1280, 720));
    webEngineView->setEnabled(true);
    webEngineView->setStyleSheet(QString());
    webEngineView->setUrl(QUrl(QString::fromLatin1(kDesignPageUrl)));

    // Draws bg.png behind the page, so while the view is hidden this image is what the player
    // sees.
    backgroundLabel = new QLabel(centralWidget);
    backgroundLabel->setObjectName(QString::fromUtf8("backgroundLabel"));
    backgroundLabel->setEnabled(true);
    backgroundLabel->setGeometry(QRect(0, 39, 1280, 690));
    backgroundLabel->setMaximumSize(QSize(1280, 690));
    backgroundLabel->setStyleSheet(QString::fromUtf8("background-image: url(:/Resource/bg/bg.png);"));

    remainTimeLabel = new QLabel(centralWidget);
    remainTimeLabel->setObjectName(QString::fromUtf8("remainTimeLabel"));
    remainTimeLabel->setGeometry(QRect(670, 580, 71, 31));
    remainTimeLabel->setFont(labelFont(11, false));
    remainTimeLabel->setStyleSheet(
        QString::fromUtf8("font: 57 11pt \"思源黑体 CN Medium\";\ncolor: rgb(23, 146, 255);\noutline: none;"));

    // Holds the title row, 41 pixels high across the top: the only part of the form placed by a
    // layout.
    horizontalLayoutWidget = new QWidget(centralWidget);
    horizontalLayoutWidget->setObjectName(QString::fromUtf8("horizontalLayoutWidget"));
    horizontalLayoutWidget->setGeometry(QRect(0, 0, 1281, 41));
    horizontalLayout = new QHBoxLayout(horizontalLayoutWidget);
    horizontalLayout->setSpacing(10);
    horizontalLayout->setContentsMargins(11, 11, 11, 11);
    horizontalLayout->setObjectName(QString::fromUtf8("horizontalLayout"));
    horizontalLayout->setSizeConstraint(QLayout::SetMaximumSize);
    // This call replaces the 11 pixel margins set three lines earlier, leaving 5 pixels at the
    // top, 10 at the right and none elsewhere.
    horizontalLayout->setContentsMargins(0, 5, 10, 0);

    label_2 = new QLabel(horizontalLayoutWidget);
    label_2->setObjectName(QString::fromUtf8("label_2"));
    label_2->setStyleSheet(QString::fromUtf8("background-color: rgb(0, 0, 0);"));
    horizontalLayout->addWidget(label_2);

    titleLabel = new QLabel(horizontalLayoutWidget);
    titleLabel->setObjectName(QString::fromUtf8("titleLabel"));
    titleLabel->setMinimumSize(QSize(120, 30));
    QFont titleFont;
    titleFont.setFamily(QString::fromUtf8("黑体"));
    titleFont.setPointSize(12);
    titleFont.setBold(false);
    titleFont.setItalic(false);
    titleFont.setWeight(50);
    titleLabel->setFont(titleFont);
    titleLabel->setStyleSheet(QString::fromUtf8("color:rgb(250, 250, 250);\nfont: 12pt \"黑体\";\n"));
    horizontalLayout->addWidget(titleLabel);

    // The expanding spacer pushes the three buttons to the right end of the row.
    horizontalSpacer = new QSpacerItem(40, 30, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);

    settingsBtn = titleButton(horizontalLayoutWidget, "settingsBtn", "setting.png");
    settingsBtn->setEnabled(true);
    QFont settingsFont;
    settingsFont.setPointSize(9);
    settingsBtn->setFont(settingsFont);
    horizontalLayout->addWidget(settingsBtn);

    minimizeBtn = titleButton(horizontalLayoutWidget, "minimizeBtn", "minimize.png");
    horizontalLayout->addWidget(minimizeBtn);

    closeBtn = titleButton(horizontalLayoutWidget, "closeBtn", "close.png");
    closeBtn->setSizeIncrement(QSize(0, 0));
    closeBtn->setAutoRepeat(false);
    horizontalLayout->addWidget(closeBtn);

    // Stretch indices follow the order of addition: 0 label_2, 1 titleLabel, 2 the spacer, and 3
    // to 5 the settings, minimize and close buttons. Whatever their factor, the buttons cannot
    // grow past 25 pixels.
    horizontalLayout->setStretch(0, 0);
    horizontalLayout->setStretch(1, 0);
    horizontalLayout->setStretch(2, 1);
    horizontalLayout->setStretch(3, 1);
    horizontalLayout->setStretch(4, 1);
    horizontalLayout->setStretch(5, 2);

    // A dark strip painted under the title row. It is raised first below, so the layout widget
    // ends above it.
    titleBarLabel = new QLabel(centralWidget);
    titleBarLabel->setObjectName(QString::fromUtf8("titleBarLabel"));
    titleBarLabel->setGeometry(QRect(0, 0, 1280, 41));
    titleBarLabel->setStyleSheet(QString::fromUtf8("background-color: rgb(13, 13, 14);"));

    // Hidden at start and placed over the progress bar's area. applyLook shows it only when a look
    // sets its bit.
    repairResultLabel = new QLabel(centralWidget);
    repairResultLabel->setObjectName(QString::fromUtf8("repairResultLabel"));
    repairResultLabel->setGeometry(QRect(40, 600, 691, 31));
    repairResultLabel->setFont(infoFont);
    repairResultLabel->setStyleSheet(QString::fromUtf8(kInfoLabelStyle));
    repairResultLabel->hide();

    window->setCentralWidget(centralWidget);

    // Stacking order, bottom to top: the title strip and the background under
    // the page, the progress area and the title row above it.
    titleBarLabel->raise();
    // Each raise() puts a widget above its siblings, so every call ends above all earlier ones and
    // repairResultLabel ends on top. Reordering these lines changes which widget covers which.
    backgroundLabel->raise();
    webEngineView->raise();
    downloadControlButton->raise();
    downloadStoreLabel->raise();
    installDirButton->raise();
    progressBar->raise();
    remainTimeTitleLabel->raise();
    showButton->raise();
    showInstallPathLabel->raise();
    remainTimeLabel->raise();
    horizontalLayoutWidget->raise();
    downloadSpeedLabel->raise();
    repairResultLabel->raise();

    // Texts are set only after every widget exists, because retranslateUi writes to each of them.
    retranslateUi(window);
    // Connects window slots named on_<objectName>_<signal>, which is why each widget carries an
    // object name.
    QMetaObject::connectSlotsByName(window);
}

void OrvaneLauncherClass::retranslateUi(QMainWindow *window)
{
    // Every lookup uses the context OrvaneLauncherClass, so catalogue entries must carry that
    // context. A text with no entry comes back unchanged, as the source string written here.
    const auto tr = [](const char *text) { return QCoreApplication::translate("OrvaneLauncherClass", text); };
    window->setWindowTitle(tr("Veyrun启动器"));
    showButton->setText(tr("正在初始化"));
    downloadStoreLabel->setText(tr("下载游戏资源中"));
    downloadSpeedLabel->setText(tr("下载速度："));
    remainTimeTitleLabel->setText(tr("预计剩余时间："));
    installDirButton->setText(tr("修改安装路径"));
    showInstallPathLabel->setText(tr("存放位置"));
    // Picture-only widgets get an empty text, so nothing is drawn over their images.
    downloadControlButton->setText(QString());
    backgroundLabel->setText(QString());
    remainTimeLabel->setText(QString());
    label_2->setText(QString());
    titleLabel->setText(tr("Veyrun"));
    settingsBtn->setText(QString());
    minimizeBtn->setText(QString());
    closeBtn->setText(QString());
    titleBarLabel->setText(tr("TextLabel"));
}

} // namespace Ui
