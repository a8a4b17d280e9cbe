import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

GroupBox {
    title: "游戏资源"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 20

        Label {
            text: "安装位置:"
        }

        Label {
            objectName: "installLocationLabel"
            property string installLocation: launcherSettings.installDir
            text: installLocation
            Layout.fillWidth: true
            elide: Text.ElideMiddle
        }

        Button {
            id: installLocationButton
            objectName: "installLocationButton"
            text: "更改安装位置"
            padding: 10
            background: Rectangle {
                color: "transparent"
                radius: 2
                border.width: 1
                border.color: "darkorange"
            }
            contentItem: Text {
                text: installLocationButton.text
                font: installLocationButton.font
                opacity: installLocationButton.enabled ? 1.0 : 0.4
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                color: "darkorange"
            }
        }

        Label {
            objectName: "installMoveLabel"
            property string moveStatus: ""
            text: moveStatus
            visible: moveStatus !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }

        Button {
            id: verifyGameFilesButton
            objectName: "verifyGameFilesButton"
            text: "校验游戏文件"
            padding: 10
            background: Rectangle {
                color: "transparent"
                radius: 2
                border.width: 1
                border.color: "darkorange"
            }
            contentItem: Text {
                text: verifyGameFilesButton.text
                font: verifyGameFilesButton.font
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                color: "darkorange"
            }
        }

        Label {
            objectName: "verifyGameFilesLabel"
            property string verifyStatus: ""
            text: verifyStatus
            visible: verifyStatus !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
    }
}
