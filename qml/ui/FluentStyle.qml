import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Colours and sizes of the settings page's look, kept in one place for pages
// that want them.
QtObject {
    readonly property color accent: "darkorange"
    readonly property color background: "#ffffff"
    readonly property color text: "#202020"
    readonly property int titlePixelSize: 30
    readonly property int radius: 2
}
