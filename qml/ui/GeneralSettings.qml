import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

GroupBox {
    title: "通用设置"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 20

        CheckBox {
            id: autoStartCheckBox
            objectName: "autoStartCheckBox"
            text: "开机是否自动启动"
            font.pixelSize: 30
            indicator: Image {
                x: autoStartCheckBox.leftPadding
                y: (autoStartCheckBox.height - height) / 2
                width: 32
                height: 32
                source: autoStartCheckBox.checked ? "qrc:/Resource/icon/CommonSettings/clicked.png"
                                                  : "qrc:/Resource/icon/CommonSettings/unclicked.png"
            }
            checked: launcherSettings.autoStart
            onClicked: launcherSettings.autoStart = checked
        }

        CheckBox {
            id: showLauncherOnExitCheckBox
            objectName: "showLauncherOnExitCheckBox"
            text: "退出游戏是否弹出启动器"
            font.pixelSize: 30
            indicator: Image {
                x: showLauncherOnExitCheckBox.leftPadding
                y: (showLauncherOnExitCheckBox.height - height) / 2
                width: 32
                height: 32
                source: showLauncherOnExitCheckBox.checked ? "qrc:/Resource/icon/CommonSettings/clicked.png"
                                                           : "qrc:/Resource/icon/CommonSettings/unclicked.png"
            }
            checked: launcherSettings.showLauncherOnGameExit
            onClicked: launcherSettings.showLauncherOnGameExit = checked
        }

        ComboBox {
            objectName: "closeSettingsComboBox"
            font.pixelSize: 30
            Layout.fillWidth: true
            model: ["关闭启动器", "隐藏到系统托盘"]
            currentIndex: launcherSettings.closeToTray ? 1 : 0
            // Only a choice that differs from the stored one is stored: the
            // index that shows the stored choice is none.
            onCurrentIndexChanged: {
                if (currentIndex >= 0 && (currentIndex === 1) !== launcherSettings.closeToTray)
                    launcherSettings.closeToTray = currentIndex === 1
            }
        }

        Label {
            text: "下载限速:"
            font.pixelSize: 30
        }

        RowLayout {
            Layout.fillWidth: true

            Slider {
                id: downloadSpeedLimitSlider
                objectName: "downloadSpeedLimitSlider"
                from: 0
                to: 10000
                stepSize: 100
                snapMode: Slider.SnapAlways
                Layout.fillWidth: true
                // A stored limit beyond the slider's end shows as its end
                // and stays stored as it is until the slider is moved.
                readonly property int storedValue: Math.min(launcherSettings.downloadSpeedLimitKb, to)
                value: storedValue
                onValueChanged: {
                    if (Math.round(value) !== storedValue)
                        launcherSettings.downloadSpeedLimitKb = Math.round(value)
                }
            }

            TextInput {
                id: downloadSpeedLimitTextInput
                objectName: "downloadSpeedLimitTextInput"
                width: 80
                Layout.preferredWidth: 80
                font.pixelSize: 30
                text: Math.round(downloadSpeedLimitSlider.value)
            }

            Label {
                text: "KB/S"
                font.pixelSize: 30
            }
        }
    }
}
