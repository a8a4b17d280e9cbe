#pragma once

#include <QtCore/QVariant>

class QHBoxLayout;
class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QSpacerItem;
class QWebEngineView;
class QWidget;

namespace Ui {

// The main window's widgets, written in the style of a generated form: the
// window owns one by value, setupUi() builds the widget tree, and the UI
// controller and the main window reach every widget through these pointers.
class OrvaneLauncherClass
{
public:
    QWidget *centralWidget = nullptr;
    QPushButton *showButton = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *downloadStoreLabel = nullptr;
    QLabel *downloadSpeedLabel = nullptr;
    QLabel *remainTimeTitleLabel = nullptr;
    QPushButton *installDirButton = nullptr;
    QLabel *showInstallPathLabel = nullptr;
    QPushButton *downloadControlButton = nullptr;
    QWebEngineView *webEngineView = nullptr;
    QLabel *backgroundLabel = nullptr;
    QLabel *remainTimeLabel = nullptr;
    QWidget *horizontalLayoutWidget = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *label_2 = nullptr;
    QLabel *titleLabel = nullptr;
    QSpacerItem *horizontalSpacer = nullptr;
    QPushButton *settingsBtn = nullptr;
    QPushButton *minimizeBtn = nullptr;
    QPushButton *closeBtn = nullptr;
    QLabel *titleBarLabel = nullptr;
    // The result of the last check of the game files, in the progress area.
    QLabel *repairResultLabel = nullptr;

    void setupUi(QMainWindow *window);
    void retranslateUi(QMainWindow *window);

    // The design-time address of the news page; the controller replaces the
    // view's page before the window is shown.
    static const char *const kDesignPageUrl;
};

} // namespace Ui
