import QtQuick 2.7
import QtQuick.Controls 1.4

// The new-version notice.
Rectangle {
    id: box
    width: 520
    height: 140
    radius: 8
    color: "white"
    border.color: "#7030C5"
    border.width: 2
    opacity: 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 750 } }

    Timer {
        interval: 1000
        running: true
        onTriggered: if (!versionVerifier.currentlyLastVersion) box.opacity = 1
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 14
        ScreenText { text: "A versão (" + versionVerifier.recommendedVersion + ") do Zentrak já está disponível." }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Fechar"
            style: zentrakWindow.buttonStyle
            onClicked: box.opacity = 0
        }
    }
}
