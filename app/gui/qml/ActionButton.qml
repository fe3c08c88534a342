import QtQuick 2.7

// A clickable caption of the action bar.
Item {
    id: action
    property string description
    signal clicked()
    signal hovered(bool inside)

    implicitWidth: caption.implicitWidth + 24
    implicitHeight: 40

    Text {
        id: caption
        anchors.centerIn: parent
        text: action.description
        font.family: zentrakWindow.fontFamily
        font.pixelSize: 16
        font.bold: mouse.containsMouse
        color: "#7030C5"
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: action.clicked()
        onContainsMouseChanged: action.hovered(containsMouse)
    }
}
