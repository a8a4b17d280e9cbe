import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

Rectangle {
    id: commonSettingsWindow
    width: 800
    height: 600

    ScrollView {
        id: view
        anchors.fill: parent
        clip: true
        contentWidth: availableWidth
        contentHeight: column.implicitHeight + 40

        // Margins of 20 on every side of the three groups.
        ColumnLayout {
            id: column
            x: 20
            y: 20
            width: view.availableWidth - 40
            spacing: 20

            GeneralSettings {
                Layout.fillWidth: true
            }
            GameResources {
                Layout.fillWidth: true
            }
            VersionInfo {
                Layout.fillWidth: true
            }
        }
    }
}
