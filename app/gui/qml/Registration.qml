import QtQuick 2.7
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.1

// First run: registering this computer. Panels 0 to 3 slide by windowCounter.
Item {
    id: registration
    property int windowCounter: 0
    property bool waiting: true
    clip: true

    // An identity file that could not be loaded at start: its error shows instead of a new registration.
    Component.onCompleted: if (installationModel.errorServer !== "") windowCounter = 3

    Connections {
        target: installationModel
        function onSetupNewConfigurationFinished() { registration.waiting = false }
        function onErrorChanged() { registration.windowCounter = 3 }
    }

    Row {
        x: -registration.windowCounter * registration.width
        Behavior on x { NumberAnimation { duration: 400; easing.type: Easing.InOutQuad } }

        // Panel 0: what is needed.
        Item {
            width: registration.width
            height: registration.height
            Column {
                anchors.centerIn: parent
                width: parent.width - 80
                spacing: 18
                ScreenTitle { text: "Instalação do Zentrak" }
                ScreenText { text: "Para instalar o <b>Zentrak</b>, você vai <b>precisar</b>:" }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 40
                    Repeater {
                        model: [
                            { image: "qrc:/images/new_ico_senha_adm.png", text: "Ter a senha de administrador deste computador" },
                            { image: "qrc:/images/new_ico_mobile_remote.png", text: "Ter acesso ao <b>Lumora</b> ou ter o aplicativo <b>Pavisto</b> no celular" },
                            { image: "qrc:/images/new_ico_certificadoEmitido.png", text: "Ter seu certificado emitido no Lumora ou Pavisto" }
                        ]
                        Column {
                            width: 240
                            spacing: 8
                            Image { anchors.horizontalCenter: parent.horizontalCenter; source: modelData.image }
                            ScreenText { font.pixelSize: 15; text: modelData.text }
                        }
                    }
                }
                Button {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Continuar"
                    style: zentrakWindow.buttonStyle
                    onClicked: registration.windowCounter = 1
                }
            }
        }

        // Panel 1: this computer's description.
        Item {
            width: registration.width
            height: registration.height
            Column {
                anchors.centerIn: parent
                width: parent.width - 80
                spacing: 14
                ScreenTitle { text: "Instalação do Zentrak" }
                ScreenText { text: "Informações deste computador" }
                GridLayout {
                    anchors.horizontalCenter: parent.horizontalCenter
                    columns: 2
                    columnSpacing: 16
                    rowSpacing: 10

                    Label { text: "Nome deste Computador"; font.family: zentrakWindow.fontFamily; font.pixelSize: 16 }
                    TextField {
                        objectName: "installationNameField"
                        Layout.preferredWidth: 350
                        style: zentrakWindow.textFieldStyle
                        text: installationModel.installationName
                        onTextChanged: installationModel.installationName = text
                        onActiveFocusChanged: if (!activeFocus) installationModel.installationNameLeftBlank()
                    }
                    Label { text: "Usuário"; font.family: zentrakWindow.fontFamily; font.pixelSize: 16 }
                    TextField {
                        objectName: "userNameField"
                        Layout.preferredWidth: 350
                        style: zentrakWindow.textFieldStyle
                        text: installationModel.userName
                        onTextChanged: installationModel.userName = text
                        onActiveFocusChanged: if (!activeFocus) installationModel.userNameLeftBlank()
                    }
                    Label { text: "Domínio de Rede"; font.family: zentrakWindow.fontFamily; font.pixelSize: 16 }
                    TextField {
                        objectName: "domainNameField"
                        Layout.preferredWidth: 350
                        style: zentrakWindow.textFieldStyle
                        text: installationModel.domainName
                        onTextChanged: installationModel.domainName = text
                        onActiveFocusChanged: if (!activeFocus) installationModel.domainNameLeftBlank()
                    }
                }
                Button {
                    objectName: "registerComputerButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Registrar Computador"
                    style: zentrakWindow.buttonStyle
                    onClicked: {
                        registration.waiting = true
                        registration.windowCounter = 2
                        installationModel.setupNewConfiguration()
                    }
                }
            }
        }

        // Panel 2: waiting for the registration, then its success.
        Item {
            width: registration.width
            height: registration.height
            Column {
                anchors.centerIn: parent
                width: parent.width - 80
                spacing: 18
                ScreenTitle { text: "Instalação do Zentrak" }
                ScreenText { visible: registration.waiting; text: "Aguarde o registro" }
                WaitIndicator { anchors.horizontalCenter: parent.horizontalCenter; visible: registration.waiting }
                Image {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !registration.waiting
                    source: "qrc:/images/sucesso.png"
                }
                ScreenText { visible: !registration.waiting; kind: "success"; text: "Instalação Concluída" }
                Button {
                    objectName: "showCertificatesButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !registration.waiting
                    text: "Ver Certificados"
                    style: zentrakWindow.buttonStyle
                    onClicked: installationModel.reloadConfig()
                }
            }
        }

        // Panel 3: the registration failed; the user closes the window.
        Item {
            width: registration.width
            height: registration.height
            Column {
                anchors.centerIn: parent
                width: parent.width - 80
                spacing: 18
                ScreenTitle { text: "Instalação do desktop" }
                ScreenText {
                    objectName: "registrationErrorText"
                    kind: "error"
                    textFormat: Text.PlainText
                    text: "Erro ao tentar comunicação com o servidor:\n" + installationModel.errorServer + "\n"
                          + "Verifique sua conexão de rede e tente novamente"
                }
            }
        }
    }
}
