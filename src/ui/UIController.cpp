/*
 * Connects the launcher form to a GameInstaller. Installer signals about status, download,
 * extraction and verification update the controller's state; StatusPresentation turns that state
 * into a look and ProgressPresentation into texts and percentages, which applyLook or showSpeed
 * write into the widgets. Clicks on the main and install-directory buttons go back out as
 * clickShowButton and installDirChange. The status and repair handlers share m_status and
 * m_repair, which refreshLook rebuilds into a look, while m_newsLoading and m_newsShown keep the
 * news page from being loaded twice at once. The form's setupUi must have run before the
 * constructor, which reads its widgets.
 */
#include "ui/UIController.h"

#include "config/LauncherConfigurator.h"
#include "installer/GameInstaller.h"
#include "platform/Constants.h"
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

UIController::UIController(Ui::OrvaneLauncherClass &form, GameInstaller *gameInstaller, QObject *parent)
    : QObject(parent)
    , installer(gameInstaller)
    , ui(form)
    , m_chooseFolder(systemFolderChooser())
{
    // m_clock starts here, so every elapsed time handed to progress counts from construction. A
    // stored launcher version of 7 makes the title end in v1.0.7.
    m_clock.start();
    ui.titleLabel->setText(QStringLiteral("Veyrun  v%1.%2.%3")
                               .arg(1)
                               .arg(0)
                               .arg(LauncherConfigurator::instance()->value(kCurrentLauncherVersionKey)));

    // The page is parented to the view, and the view stays hidden until onWebEngineLoadFinished
    // reports success. The controller owns settings, which is destroyed with it.
    page = new UiWebEnginePage(ui.webEngineView);
    settings = std::make_unique<CommonSettingsWindow>();
    ui.webEngineView->setPage(page);
    ui.webEngineView->hide();
    // The title bar's gear is the way into the settings window.
    ui.settingsBtn->show();

    // Applied before the installer's signals are connected, so it is the first look shown.
    applyLook(StatusPresentation::initialising());

    connect(installer, &GameInstaller::gameStatusChange, this, &UIController::onGameStatusChange);
    connect(installer, &GameInstaller::downloadProgress, this, &UIController::onDownloadProgress);
    connect(installer, &GameInstaller::extractProgress, this, &UIController::onExtractProgress);
    connect(installer, &GameInstaller::modelChanged, this, &UIController::onChangedGUI);
    connect(installer, &GameInstaller::verifyProgress, this, &UIController::onVerifyProgress);
    connect(installer, &GameInstaller::verifyFinished, this, &UIController::onVerifyFinished);
    connect(installer, &GameInstaller::verifyCancelled, this, &UIController::onVerifyCancelled);

    setUpPressAnimation();

    // These two connections are string-based and checked only at run time, so the slots must stay
    // declared as slots with these exact signatures.
    connect(ui.showButton, SIGNAL(clicked()), this, SLOT(onClickShowButton()));
    connect(ui.installDirButton, SIGNAL(clicked()), this, SLOT(onClickInstallDirButton()));
    connect(ui.settingsBtn, &QPushButton::clicked, this, &UIController::onShowCommonSettingsWindow);
    connect(page, &QWebEnginePage::loadStarted, this, &UIController::onWebEngineLoadStarted);
    connect(page, &QWebEnginePage::loadFinished, this, &UIController::onWebEngineLoadFinished);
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

// Replaces the system folder dialog that onClickInstallDirButton calls.
void UIController::setFolderChooser(FolderChooser chooser)
{
    m_chooseFolder = std::move(chooser);
}

void UIController::applyLook(const StatusPresentation::Look &look)
{
    // look.shown is a bit set of parts, and each listed widget is shown only if its bit is set; a
    // look naming only ProgressBar and StoreLabel hides the other six. A null storeText and a
    // negative progressValue leave the current text and value, while an empty but non-null text
    // clears the label.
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
    // Unchanged keeps whatever pause state the player last set on the toggle.
    if (look.control != StatusPresentation::ControlState::Unchanged)
        ui.downloadControlButton->setChecked(look.control == StatusPresentation::ControlState::Checked);
    if (!look.storeText.isNull())
        ui.downloadStoreLabel->setText(look.storeText);
    if (look.showInstallDir)
        ui.showInstallPathLabel->setText(installer->GetInstallDir());
    if (look.progressValue >= 0)
        ui.progressBar->setValue(look.progressValue);
    // The result text is always written, even when the label ends up hidden.
    ui.repairResultLabel->setText(look.resultText);
    ui.repairResultLabel->setVisible((look.shown & StatusPresentation::RepairResultLabel) != 0);
}

void UIController::refreshLook()
{
    // While m_status is negative, no status is known and no look is built.
    if (m_status >= 0)
        applyLook(StatusPresentation::lookFor(m_status, m_repair));
}

void UIController::onRepairRequested()
{
    // Starts a repair from scratch: a fresh Repair marked Running at stage 0, so earlier counts
    // and results disappear.
    m_repair = StatusPresentation::Repair();
    m_repair.phase = StatusPresentation::Repair::Phase::Running;
    m_repair.stage = 0;
    refreshLook();
}

void UIController::onRepairNotStarted()
{
    m_repair = StatusPresentation::Repair();
    refreshLook();
}

bool UIController::repairRunning() const
{
    return m_repair.phase == StatusPresentation::Repair::Phase::Running;
}

void UIController::onVerifyProgress(int stage, qint64 done, qint64 total)
{
    // A stage this window cannot name keeps the last one shown.
    if (ProgressPresentation::repairProgress(stage, done, total).percent < 0)
        return;
    // Otherwise the stage and counts replace the stored ones whole, and the look is rebuilt from
    // them.
    m_repair.phase = StatusPresentation::Repair::Phase::Running;
    m_repair.stage = stage;
    m_repair.done = done;
    m_repair.total = total;
    refreshLook();
}

void UIController::onVerifyFinished(int found, int fixed)
{
    // The found and fixed counts go into a fresh Repair, so no stage or byte counts of the run
    // remain.
    m_repair = StatusPresentation::Repair();
    m_repair.phase = StatusPresentation::Repair::Phase::Finished;
    m_repair.found = found;
    m_repair.fixed = fixed;
    refreshLook();
}

void UIController::onVerifyCancelled()
{
    m_repair = StatusPresentation::Repair();
    m_repair.phase = StatusPresentation::Repair::Phase::Cancelled;
    refreshLook();
}

void UIController::setUpPressAnimation()
{
    // While the button is held, its font drops to 85 percent, rounded down: 22 points gives
    // int(18.7), which is 18 points. Both fonts are captured once, here.
    const QFont normalFont = ui.showButton->font();
    QFont smallFont = normalFont;
    smallFont.setPointSize(int(normalFont.pointSize() * 0.85));
    pressAnimation = new QPropertyAnimation(ui.showButton, "geometry", this);
    // In 100 ms the button moves 2 pixels right and down and shrinks by 5 pixels each way. Release
    // plays the same path backward; if the press animation is still running, start does nothing
    // and the new direction reverses it.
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
    // progress keeps the rate history and derives speed and remaining time from the clock's
    // elapsed time passed here.
    const ProgressPresentation::View view = progress.update(bytesReceived, bytesTotal, m_clock.elapsed());
    ui.downloadStoreLabel->setText(view.storeText);
    showSpeed(view);
    ui.progressBar->setValue(view.percent);
    // repaint draws the bar at once instead of waiting for the event loop.
    ui.progressBar->repaint();
}

void UIController::showSpeed(const ProgressPresentation::View &view)
{
    ui.remainTimeLabel->setText(view.remainText);
    ui.downloadSpeedLabel->setText(view.speedText);
}

void UIController::onExtractProgress(int value)
{
    const ProgressPresentation::ExtractView view = progress.extractUpdate(value, m_clock.elapsed());
    // A negative percent means the value cannot be shown, so it is only logged.
    if (view.percent < 0) {
        qDebug() << "onExtractProgress : " << value;
        return;
    }
    ui.progressBar->setValue(view.percent);
    ui.progressBar->repaint();
    ui.downloadStoreLabel->setText(view.storeText);
    ui.remainTimeLabel->setText(view.remainText);
}

void UIController::onGameStatusChange(GameStatus status)
{
    // repairAfter learns whether the installer repeated the status or moved to another, which
    // decides what remains of the repair state. m_status is updated only afterwards, so the
    // comparison sees the previous status.
    m_repair = StatusPresentation::repairAfter(m_repair, int(status) == m_status
                                                             ? StatusPresentation::RepairEvent::SameStatus
                                                             : StatusPresentation::RepairEvent::OtherStatus);
    m_status = int(status);
    refreshLook();
    // A status without a look also skips the progress handling below.
    if (!StatusPresentation::lookFor(status).applies)
        return;
    switch (status) {
    case Downloading:
    case Updating:
        // Resuming returns a view whose speed texts replace the paused ones; a download already
        // running is left alone.
        if (progress.isPaused())
            showSpeed(progress.resume());
        break;
    case Verifying:
        // Checking what an interrupted download left is not the end of it.
        progress.pause();
        ui.downloadStoreLabel->setText(ProgressPresentation::verifyingText(installer->PackagesComplete()));
        break;
    case Extracting: {
        // The time left of the unpacking stands beside the bar, where the
        // download's stood.
        progress.pause();
        const ProgressPresentation::ExtractView view = progress.extractStarted(m_clock.elapsed());
        ui.downloadStoreLabel->setText(view.storeText);
        ui.remainTimeLabel->setText(view.remainText);
        // Shown even if the look just applied hid them, because this runs after refreshLook.
        ui.remainTimeTitleLabel->show();
        ui.remainTimeLabel->show();
        break;
    }
    default:
        // Paused, stopped between two files, cut off or over: nothing moves.
        showSpeed(progress.pause());
        break;
    }
}

void UIController::onClickShowButton()
{
    // The look is rebuilt only when the click changed the repair phase. The signal carries the
    // installer's own current status, not m_status.
    const StatusPresentation::Repair before = m_repair;
    m_repair = StatusPresentation::repairAfter(m_repair, StatusPresentation::RepairEvent::MainButtonClicked);
    if (m_repair.phase != before.phase)
        refreshLook();
    emit clickShowButton(installer->GetGameStatus());
}

void UIController::onClickInstallDirButton()
{
    // The launcher ships no catalogue of its own: the title is written in the
    // player's language, the one of the settings window's folder dialog.
    const QString dir = m_chooseFolder(ui.centralWidget, QStringLiteral("选择安装位置"), QDir::homePath());
    emit installDirChange(dir);
}

QUrl UIController::pageAddress() const
{
    // The server's address is shown only when it is a web address.
    return page->loadableAddress(QUrl(LauncherConfigurator::instance()->value(kBackgroundUrlKey)));
}

void UIController::onChangedGUI()
{
    // The page is pointed elsewhere only when the address differs, so repeated model changes do
    // not reload it. An empty address marks no load as pending, and the install path label is
    // refreshed every time.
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
    // A new address is loaded, and the same address is reloaded only if its last load failed. If
    // the page is already shown, the flag is cleared again and nothing loads.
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
    // Centres the window on the launcher: a launcher centred at (640, 400) with a 400 by 300
    // settings window gives (440, 250). While the window is open, application modality blocks
    // input to the launcher.
    settings->setPosition(launcher.center() - QPoint(settings->width() / 2, settings->height() / 2));
    settings->setModality(Qt::ApplicationModal);
    settings->show();
}

void UIController::onWebEngineLoadStarted()
{
    // Only a load of an address other than the configured one hides the view, so reloading the
    // configured page keeps it on screen.
    if (page->url() != pageAddress())
        ui.webEngineView->hide();
}

void UIController::onWebEngineLoadFinished(bool ok)
{
    // A failed load clears m_newsShown, so the next reloadNews retries it. Either outcome clears
    // m_newsLoading, so a new load can start.
    m_newsShown = ok;
    m_newsLoading = false;
    if (ok)
        ui.webEngineView->show();
}

} // namespace Orvane
