import QtQuick 2.7
import QtQuick.Window 2.2
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.1

ApplicationWindow {
    id: zentrakWindow
    objectName: "zentrakWindow"
    visible: true
    width: 1000
    height: 600
    minimumWidth: 1000
    minimumHeight: 600
    maximumWidth: 1000
    maximumHeight: 600
    title: "Zentrak"

    // Common look of every screen.
    readonly property string fontFamily: openSansRegular.name
    readonly property string lightFontFamily: openSansLight.name
    readonly property color accent: "#7030C5"
    readonly property color successColor: "#060"
    readonly property color errorColor: "red"
    readonly property int topBarHeight: 120
    readonly property int footerHeight: 75

    property Component buttonStyle: ButtonStyle {
        background: Rectangle {
            implicitWidth: Math.max(120, buttonCaption.implicitWidth + 32)
            implicitHeight: 36
            radius: 8
            border.width: 2
            border.color: "#7030C5"
            color: control.pressed ? "#7030C5" : (control.enabled ? "#F5F5F5" : "#efefef")
            Text {
                id: buttonCaption
                visible: false
                text: control.text
                font.family: zentrakWindow.fontFamily
                font.bold: true
                font.pixelSize: 15
            }
        }
        label: Text {
            text: control.text
            font.family: zentrakWindow.fontFamily
            font.bold: true
            font.pixelSize: 15
            color: control.pressed ? "#F5F5F5" : "#7030C5"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    property Component textFieldStyle: TextFieldStyle {
        textColor: "#222"
        font.family: zentrakWindow.fontFamily
        font.pixelSize: 18
        background: Rectangle {
            implicitHeight: 36
            implicitWidth: 200
            color: "white"
            radius: 4
            border.width: 1
            border.color: control.enabled ? "#ccc" : "#777"
        }
    }

    property Component errorTextFieldStyle: TextFieldStyle {
        textColor: "#aaa"
        font.family: zentrakWindow.fontFamily
        font.pixelSize: 18
        background: Rectangle {
            implicitHeight: 36
            implicitWidth: 200
            color: "white"
            radius: 10
            border.width: 1
            border.color: "red"
        }
    }

    FontLoader { id: openSansLight; source: "qrc:/fonts/OpenSans-Light.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-LightItalic.ttf" }
    FontLoader { id: openSansRegular; source: "qrc:/fonts/OpenSans-Regular.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-Italic.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-Semibold.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-SemiboldItalic.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-Bold.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-BoldItalic.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-ExtraBold.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-ExtraBoldItalic.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-CondLight.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-CondLightItalic.ttf" }
    FontLoader { source: "qrc:/fonts/OpenSans-CondBold.ttf" }

    Image {
        anchors.fill: parent
        source: "qrc:/images/fundo_sem_borda.jpg"
        fillMode: Image.Stretch
    }

    // Main area: the certificate screen once this computer is registered, the registration before.
    Item {
        id: mainArea
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footer.top

        Registration {
            id: registration
            objectName: "registrationScreen"
            anchors.fill: parent
            visible: !installationModel.hasAnInstallation
        }

        CertificateList {
            id: certificateList
            objectName: "certificateScreen"
            anchors.fill: parent
            visible: installationModel.hasAnInstallation
        }
    }

    Image {
        id: footer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: zentrakWindow.footerHeight
        source: "qrc:/images/barra_laranja.png"
        fillMode: Image.Stretch
    }

    // The about box slides down under the top bar.
    Item {
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 120
        anchors.rightMargin: 120
        height: 250
        clip: true

        ModalWindow {
            id: aboutBox
            objectName: "aboutBox"
            width: parent.width
            height: parent.height

            Rectangle {
                anchors.fill: parent
                color: "white"
                border.color: zentrakWindow.accent
                border.width: 2
                radius: 8

                Column {
                    anchors.centerIn: parent
                    spacing: 16

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Zentrak"
                        font.family: zentrakWindow.fontFamily
                        font.bold: true
                        font.pixelSize: 28
                        color: zentrakWindow.accent
                    }
                    Text {
                        objectName: "aboutVersion"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Versão: " + versionVerifier.currentVersion
                        font.family: zentrakWindow.fontFamily
                        font.pixelSize: 18
                        color: "#222"
                    }
                    Button {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Fechar"
                        style: zentrakWindow.buttonStyle
                        onClicked: aboutBox.state = "off"
                    }
                }
            }
        }
    }

    Item {
        id: topBar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: zentrakWindow.topBarHeight

        Image {
            anchors.fill: parent
            source: "qrc:/images/barra_topo.png"
            fillMode: Image.Stretch
        }
        Image {
            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/images/Logotipos.png"
        }
        Image {
            id: infoButton
            objectName: "aboutButton"
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/images/ico_info_branco.png"
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: aboutBox.state = (aboutBox.state === "on" ? "off" : "on")
            }
        }
        Image {
            anchors.right: infoButton.left
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/images/new_Zentrak.png"
        }
        Text {
            objectName: "offlineText"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 6
            visible: verificationConnectionServer.isOffLine
            text: "Zentrak está offline"
            font.family: zentrakWindow.lightFontFamily
            font.weight: Font.Bold
            font.pixelSize: 18
            color: "#F78700"
        }
    }
}
