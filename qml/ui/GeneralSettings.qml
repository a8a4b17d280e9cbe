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
            signal autoStartChanged(bool checked)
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
            onClicked: autoStartChanged(checked)
        }

        CheckBox {
            id: showLauncherOnExitCheckBox
            objectName: "showLauncherOnExitCheckBox"
            signal showLauncherOnExitChanged(bool checked)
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
            onClicked: showLauncherOnExitChanged(checked)
        }

        ComboBox {
            objectName: "closeSettingsComboBox"
            signal closeSettingsChanged(bool checked)
            font.pixelSize: 30
            Layout.fillWidth: true
            model: ["关闭启动器", "隐藏到系统托盘"]
            onCurrentIndexChanged: closeSettingsChanged(currentIndex === 1)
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
                signal downloadSpeedLimitChanged(int value)
                from: 0
                to: 10000
                stepSize: 100
                snapMode: Slider.SnapAlways
                Layout.fillWidth: true
                onValueChanged: {
                    downloadSpeedLimitTextInput.text = Math.round(value)
                    downloadSpeedLimitChanged(Math.round(value))
                }
            }

            TextInput {
                id: downloadSpeedLimitTextInput
                objectName: "downloadSpeedLimitTextInput"
                signal downloadSpeedLimitTextChanged(int value)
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
