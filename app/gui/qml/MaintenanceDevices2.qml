import QtQuick 2.7
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4

// Phone maintenance, step 1: the reference phone that authorises the maintenance.
Item {
    id: step
    property Item host

    Connections {
        target: maintenanceDeviceModel
        function onConfigureIndexCombo(indice) { phones.currentIndex = indice }
    }

    BackButton {
        onClicked: {
            step.host.maintenanceDevicesStep = 0
            maintenanceDeviceModel.resetError()
        }
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 120
        spacing: 14
        visible: registrationModel.errorMessage === ""
        ScreenTitle { text: "Manutenção de Dispositivos" }
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !maintenanceDeviceModel.existDeviceMaintenance
            source: "qrc:/images/erro.png"
        }
        ScreenText {
            visible: !maintenanceDeviceModel.existDeviceMaintenance
            kind: "error"
            text: "A identidade informada possui somente um dispositivo, logo não será possível remover."
        }
        ScreenText {
            visible: maintenanceDeviceModel.existDeviceMaintenance
            text: "Autentique-se por um desses dispositivos"
        }
        ComboBox {
            id: phones
            anchors.horizontalCenter: parent.horizontalCenter
            width: 300
            visible: maintenanceDeviceModel.existDeviceMaintenance
            model: maintenanceDeviceModel
            textRole: "deviceName"
            onActivated: maintenanceDeviceModel.configureItemIndexCombo(index)
            style: ComboBoxStyle {
                background: Image { source: "qrc:/images/combobox.png" }
                font.family: zentrakWindow.fontFamily
                font.pixelSize: 16
                textColor: "#222"
            }
        }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: maintenanceDeviceModel.existDeviceMaintenance
            enabled: maintenanceDeviceModel.existDeviceMaintenance
            text: "Confirmar"
            style: zentrakWindow.buttonStyle
            onClicked: {
                maintenanceDeviceModel.pushMainteanceAuthenticationDevice()
                step.host.maintenanceDevicesStep = 2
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
