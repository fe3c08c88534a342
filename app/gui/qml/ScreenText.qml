import QtQuick 2.7

// Body text of a screen; "<b>" marks bold parts. kind: "normal", "success" or "error".
Text {
    property string kind: "normal"
    width: parent ? parent.width : implicitWidth
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.WordWrap
    textFormat: Text.StyledText
    font.family: zentrakWindow.fontFamily
    font.pixelSize: 18
    color: kind === "success" ? zentrakWindow.successColor : (kind === "error" ? zentrakWindow.errorColor : "#444")
}
