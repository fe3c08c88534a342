import QtQuick 2.7
import QtQuick.Controls 1.4

// Linking phones, step 2: the phones to ask for authorisation.
Item {
    id: step
    property Item host

    BackButton { onClicked: step.host.currentStep = 1 }

    Column {
        anchors.fill: parent
        anchors.topMargin: 24
        anchors.leftMargin: 60
        anchors.rightMargin: 60
        spacing: 14
        visible: registrationModel.errorMessage === ""
        ScreenTitle { text: "Adicionar Certificado" }
        ScreenText { text: "Confirme os dispositivos a serem <b>autorizados</b>" }
        DeviceCheckList {
            objectName: "foundDevicesList"
            width: parent.width
            height: 200
            devices: foundDevicesModel
            disabledSuffix: " - Dispositivo já cadastrado"
            onToggled: foundDevicesModel.updateStatus(row, checked)
        }
        Button {
            objectName: "sendAuthorizationButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Enviar autorização"
            style: zentrakWindow.buttonStyle
            enabled: foundDevicesModel.anyDeviceSelected
            onClicked: {
                foundDevicesModel.registerWithDevices()
                step.host.currentStep = 3
            }
        }
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 120
        spacing: 14
        visible: registrationModel.errorMessage !== ""
        ScreenText { kind: "error"; text: "O servidor retornou um erro :" }
        ScreenText { kind: "error"; textFormat: Text.PlainText; text: registrationModel.errorMessage }
    }
}
