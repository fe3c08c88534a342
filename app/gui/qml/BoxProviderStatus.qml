import QtQuick 2.7
import QtQuick.Controls 1.4

// The provider-problem notice.
Rectangle {
    id: box
    width: 520
    height: 160
    radius: 8
    color: "white"
    border.color: "red"
    border.width: 2
    visible: false

    Connections {
        target: certificatesTableModel
        function onProviderChanged() { if (certificatesTableModel.providerProblemFound) box.visible = true }
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 14
        ScreenText { kind: "error"; textFormat: Text.PlainText; text: certificatesTableModel.providerErrorMessage }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Fechar"
            style: zentrakWindow.buttonStyle
            onClicked: box.visible = false
        }
    }
}
