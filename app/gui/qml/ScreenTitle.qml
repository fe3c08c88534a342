import QtQuick 2.7

// The heading of a screen or panel.
Text {
    width: parent ? parent.width : implicitWidth
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.WordWrap
    textFormat: Text.StyledText
    font.family: zentrakWindow.fontFamily
    font.pixelSize: 26
    font.bold: true
    color: "#7030C5"
}
