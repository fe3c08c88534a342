import QtQuick 2.7
import QtQuick.Controls 1.4

// "Voltar" at the top left of a panel.
Button {
    anchors.left: parent.left
    anchors.top: parent.top
    anchors.margins: 16
    text: "Voltar"
    style: zentrakWindow.buttonStyle
}
