import QtQuick 2.7
import QtQuick.Controls 1.4

// Phone maintenance, step 3: the phones to remove, the sending and its outcome (statusExecution).
Item {
    id: step
    property Item host
    readonly property int statusExecution: host ? host.statusExecution : 0
    readonly property bool hasError: maintenanceDeviceModel.errorMessage !== ""

    function setStatus(value) { step.host.statusExecution = value }

    Connections {
        target: maintenanceDeviceModel
        function onMaintenanceDevices(status) { step.setStatus(status) }
    }

    BackButton {
        visible: step.statusExecution === 0
        onClicked: {
            step.setStatus(0)
            maintenanceDeviceModel.finishMaintenance()
            step.host.maintenanceDevicesStep = 0
        }
    }

    Column {
        anchors.fill: parent
        anchors.topMargin: 30
        anchors.leftMargin: 120
        anchors.rightMargin: 120
        spacing: 14
        visible: step.statusExecution === 0 && !step.hasError
        ScreenTitle { text: "Manutenção de Dispositivos" }
        ScreenText { text: "Selecione os dispositivos que serão <b>excluídos</b>." }
        DeviceCheckList {
            width: parent.width
            height: 140
            devices: maintenanceDeviceModel
            disabledSuffix: " - Dispositivo não removível"
            onToggled: maintenanceDeviceModel.updateStatus(row, checked)
        }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Confirmar"
            style: zentrakWindow.buttonStyle
            enabled: maintenanceDeviceModel.existAnyDeviceMaintenance
            onClicked: {
                maintenanceDeviceModel.maintenanceWithDevices()
                step.setStatus(2)
            }
        }
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 120
        spacing: 14
        visible: step.statusExecution === 2 && !step.hasError
        ScreenTitle { text: "Manutenção de Dispositivos" }
        WaitIndicator { anchors.horizontalCenter: parent.horizontalCenter }
        ScreenText { text: "Aguarde... processo em execução" }
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 120
        spacing: 14
        visible: step.statusExecution === 3 && !step.hasError
        ScreenTitle { text: "Manutenção de Dispositivos" }
        Image { anchors.horizontalCenter: parent.horizontalCenter; source: "qrc:/images/sucesso.png" }
        ScreenText { kind: "success"; text: "Processo concluido" }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Concluir"
            style: zentrakWindow.buttonStyle
            onClicked: {
                maintenanceDeviceModel.finishMaintenance()
                step.host.maintenanceDevicesStep = 0
                step.setStatus(0)
                step.host.host.closeSettingsFrame()
                registrationModel.resetThisModel()
                certificatesTableModel.updateCertificates()
            }
        }
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 120
        spacing: 14
        visible: step.statusExecution === 1 && step.hasError
        ScreenTitle { text: "Manutenção de Dispositivos" }
        Image { anchors.horizontalCenter: parent.horizontalCenter; source: "qrc:/images/erro.png" }
        ScreenText { kind: "error"; textFormat: Text.PlainText; text: maintenanceDeviceModel.errorMessage }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Fechar"
            style: zentrakWindow.buttonStyle
            onClicked: {
                maintenanceDeviceModel.finishMaintenance()
                step.host.maintenanceDevicesStep = 0
                step.setStatus(0)
            }
        }
    }
}
