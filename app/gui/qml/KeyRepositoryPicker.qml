import QtQuick 2.7
import QtQuick.Controls 1.4

// Adding a certificate, step 0: where the certificate is.
Item {
    id: picker
    property Item host

    BackButton {
        onClicked: {
            picker.host.closeAddingFlow()
            registrationModel.resetThisModel()
        }
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 80
        spacing: 20
        ScreenTitle { text: "Adicionar Certificado" }
        ScreenText { text: "Onde está seu certificado?" }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 60
            Repeater {
                model: [
                    { caption: "Pavisto", image: "qrc:/images/new_pavisto_grande.png", step: 1, name: "pavistoTile" },
                    { caption: "Lumora", image: "qrc:/images/new_lumora_grande.png", step: 11, name: "lumoraTile" }
                ]
                Item {
                    objectName: modelData.name
                    width: tile.width
                    height: tile.height
                    Column {
                        id: tile
                        spacing: 8
                        Image { source: modelData.image }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: modelData.caption
                            font.family: zentrakWindow.fontFamily
                            font.pixelSize: 18
                            font.bold: true
                            color: "#7030C5"
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: picker.host.currentStep = modelData.step
                    }
                }
            }
        }
    }
}
