#include "ui/UIController.h"

#include "Constants.h"
#include "GameInstaller.h"
#include "LauncherConfigurator.h"
#include "ui/CommonSettingsWindow.h"
#include "ui/OrvaneLauncherClass.h"
#include "ui/UiWebEnginePage.h"

#include <QDebug>
#include <QDir>
#include <QEasingCurve>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QWebEngineView>

namespace Orvane {

UIController::UIController(Ui::OrvaneLauncherClass &form, GameInstaller *gameInstaller, GameStatus status,
                           QObject *parent)
    : QObject(parent)
    , installer(gameInstaller)
    , ui(form)
    , m_chooseFolder(systemFolderChooser())
{
    Q_UNUSED(status)
    ui.titleLabel->setText(QStringLiteral("Veyrun  v%1.%2.%3")
                               .arg(1)
                               .arg(0)
                               .arg(LauncherConfigurator::instance()->value(kCurrentLauncherVersionKey)));

    page = new UiWebEnginePage(ui.webEngineView);
    settings = std::make_unique<CommonSettingsWindow>();
    ui.webEngineView->setPage(page);
    ui.webEngineView->hide();
    // The title bar's gear is the way into the settings window.
    ui.settingsBtn->show();

    applyLook(StatusPresentation::initialising());

    connect(installer, &GameInstaller::gameStatusChange, this, &UIController::onGameStatusChange);
    connect(installer, &GameInstaller::downloadProgress, this, &UIController::onDownloadProgress);
    connect(installer, &GameInstaller::extractProgress, this, &UIController::onExtractProgress);
    connect(installer, &GameInstaller::downloadFinished, this, &UIController::onDataDownloaded);
    connect(installer, &GameInstaller::downloadError, this, &UIController::onDataDownloadError);
    connect(installer, &GameInstaller::modelChanged, this, &UIController::onChangedGUI);

    setUpPressAnimation();

    connect(ui.showButton, SIGNAL(clicked()), this, SLOT(onClickShowButton()));
    connect(ui.installDirButton, SIGNAL(clicked()), this, SLOT(onClickInstallDirButton()));
    connect(ui.settingsBtn, &QPushButton::clicked, this, &UIController::onShowCommonSettingsWindow);
    connect(page, &QWebEnginePage::loadStarted, this, &UIController::onWebEngineLoadStarted);
    connect(page, &QWebEnginePage::loadFinished, this, &UIController::onWebEngineLoadFinished);
    connect(settings.get(), &CommonSettingsWindow::downloadSpeedLimitSliderChanged, this,
            &UIController::onDownloadSpeedLimitSliderChanged);
    // A moved installation shows at once under the main button.
    connect(settings.get(), &CommonSettingsWindow::changeInstallDir, this, &UIController::onChangedGUI);
}

UIController::~UIController() = default;

CommonSettingsWindow *UIController::settingsWindow() const
{
    return settings.get();
}

UiWebEnginePage *UIController::webPage() const
{
    return page;
}

void UIController::setFolderChooser(FolderChooser chooser)
{
    m_chooseFolder = std::move(chooser);
}

void UIController::applyLook(const StatusPresentation::Look &look)
{
    if (!look.applies)
        return;
    ui.showButton->setText(look.buttonText);
    ui.showButton->setEnabled(look.buttonEnabled);
    const struct
    {
        StatusPresentation::Part part;
        QWidget *widget;
    } parts[] = {
        {StatusPresentation::ProgressBar, ui.progressBar},
        {StatusPresentation::StoreLabel, ui.downloadStoreLabel},
        {StatusPresentation::SpeedLabel, ui.downloadSpeedLabel},
        {StatusPresentation::RemainTitle, ui.remainTimeTitleLabel},
        {StatusPresentation::RemainValue, ui.remainTimeLabel},
        {StatusPresentation::ControlButton, ui.downloadControlButton},
        {StatusPresentation::InstallPathLabel, ui.showInstallPathLabel},
        {StatusPresentation::InstallDirButton, ui.installDirButton},
    };
    for (const auto &entry : parts)
        entry.widget->setVisible((look.shown & entry.part) != 0);
    if (look.control != StatusPresentation::ControlState::Unchanged)
        ui.downloadControlButton->setChecked(look.control == StatusPresentation::ControlState::Checked);
    if (!look.storeText.isNull())
        ui.downloadStoreLabel->setText(look.storeText);
    if (look.showInstallDir)
        ui.showInstallPathLabel->setText(installer->GetInstallDir());
}

void UIController::setUpPressAnimation()
{
    const QFont normalFont = ui.showButton->font();
    QFont smallFont = normalFont;
    smallFont.setPointSize(int(normalFont.pointSize() * 0.85));
    pressAnimation = new QPropertyAnimation(ui.showButton, "geometry", this);
    pressAnimation->setDuration(100);
    pressAnimation->setStartValue(QRect(860, 610, 227, 59));
    pressAnimation->setEndValue(QRect(862, 612, 222, 54));
    pressAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(ui.showButton, &QPushButton::pressed, this, [this, smallFont] {
        pressAnimation->setDirection(QAbstractAnimation::Forward);
        pressAnimation->start();
        ui.showButton->setFont(smallFont);
    });
    connect(ui.showButton, &QPushButton::released, this, [this, normalFont] {
        pressAnimation->setDirection(QAbstractAnimation::Backward);
        pressAnimation->start();
        ui.showButton->setFont(normalFont);
    });
}

void UIController::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    const ProgressPresentation::View view = progress.update(bytesReceived, bytesTotal);
    ui.downloadStoreLabel->setText(view.storeText);
    ui.remainTimeLabel->setText(view.remainText);
    ui.downloadSpeedLabel->setText(view.speedText);
    ui.progressBar->setValue(view.percent);
    ui.progressBar->repaint();
}

void UIController::onExtractProgress(int value)
{
    const int percent = ProgressPresentation::extractPercent(value);
    if (percent < 0) {
        qDebug() << "onExtractProgress : " << value;
        return;
    }
    ui.progressBar->setValue(percent);
    ui.progressBar->repaint();
}

void UIController::onDataDownloaded(QByteArray) {}

void UIController::onDataDownloadError(QString) {}

void UIController::onGameStatusChange(GameStatus status)
{
    applyLook(StatusPresentation::lookFor(status));
}

void UIController::onClickShowButton()
{
    emit clickShowButton(installer->GetGameStatus());
}

void UIController::onClickInstallDirButton()
{
    const QString dir = m_chooseFolder(ui.centralWidget, tr("Please select the download directory"), QDir::homePath());
    emit installDirChange(dir);
}

QUrl UIController::pageAddress() const
{
    // The server's address is shown only when it is a web address.
    return page->loadableAddress(QUrl(LauncherConfigurator::instance()->value(kBackgroundUrlKey)));
}

void UIController::onChangedGUI()
{
    const QUrl address = pageAddress();
    if (page->url() != address) {
        m_newsLoading = !address.isEmpty();
        page->setUrl(address);
    }
    ui.showInstallPathLabel->setText(installer->GetInstallDir());
}

void UIController::reloadNews()
{
    const QUrl address = pageAddress();
    if (address.isEmpty())
        return;
    // A load on its way (the server configuration has just set the address)
    // is not started twice.
    if (m_newsLoading)
        return;
    m_newsLoading = true;
    if (page->url() != address)
        page->setUrl(address);
    else if (!m_newsShown)
        page->triggerAction(QWebEnginePage::Reload);
    else
        m_newsLoading = false;
}

void UIController::onShowCommonSettingsWindow()
{
    // Over the launcher's window where the player clicked the gear, not where
    // the system puts a new window (a corner of the screen without a window
    // manager).
    const QRect launcher = ui.centralWidget->window()->frameGeometry();
    settings->setPosition(launcher.center() - QPoint(settings->width() / 2, settings->height() / 2));
    settings->setModality(Qt::ApplicationModal);
    settings->show();
}

void UIController::onAutoStartCheckBoxChanged(bool) {}

void UIController::onShowLauncherOnExitCheckBoxChanged(bool) {}

void UIController::onCloseSettingsComboBoxChanged(int) {}

void UIController::onDownloadSpeedLimitSliderChanged(int value)
{
    emit setDownloadSpeedLimit(value);
}

void UIController::onLauncherVersionUpdateButtonClicked() {}

void UIController::onGameVersionUpdateButtonClicked() {}

void UIController::onWebEngineLoadStarted()
{
    if (page->url() != pageAddress())
        ui.webEngineView->hide();
}

void UIController::onWebEngineLoadFinished(bool ok)
{
    m_newsShown = ok;
    m_newsLoading = false;
    if (ok)
        ui.webEngineView->show();
}

} // namespace Orvane
