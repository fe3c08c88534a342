import QtQuick 2.7
import QtQuick.Controls 1.4

// Phone maintenance, step 2: waiting for the reference phone's authorisation.
Item {
    id: step
    property Item host
    property bool waitingConclusion: true
    readonly property string errorText: {
        var texts = []
        if (maintenanceDeviceModel.errorMessage !== "") texts.push(maintenanceDeviceModel.errorMessage)
        if (registrationModel.errorMessage !== "") texts.push(registrationModel.errorMessage)
        return texts.join("\n")
    }

    Connections {
        target: maintenanceDeviceModel
        function onConfirmDevice() { step.waitingConclusion = true }
        function onPushAuthenticationDeviceFinished(isOk) {
            if (isOk) step.host.maintenanceDevicesStep = 3
            else step.waitingConclusion = false
        }
    }

    Column {
        anchors.centerIn: parent
        width: parent.width - 120
        spacing: 14
        visible: step.errorText !== ""
        Image { anchors.horizontalCenter: parent.horizontalCenter; source: "qrc:/images/erro.png" }
        ScreenText { kind: "error"; textFormat: Text.PlainText; text: step.errorText }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Voltar"
            style: zentrakWindow.buttonStyle
            onClicked: {
                maintenanceDeviceModel.finishMaintenance()
                step.host.maintenanceDevicesStep = 0
                step.waitingConclusion = true
            }
        }
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 120
        spacing: 14
        visible: step.errorText === ""
        ScreenTitle { text: "Manutenção de Dispositivos" }
        WaitIndicator { anchors.horizontalCenter: parent.horizontalCenter; visible: step.waitingConclusion }
        ScreenText { visible: step.waitingConclusion; text: "Confirme a autorização enviada para seu dispositivo" }
        ScreenText {
            visible: step.waitingConclusion && maintenanceDeviceModel.listWaiting.trim() !== ""
            textFormat: Text.PlainText
            text: maintenanceDeviceModel.listWaiting
        }
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !step.waitingConclusion
            source: maintenanceDeviceModel.isError ? "qrc:/images/erro.png" : "qrc:/images/sucesso.png"
        }
        ScreenText {
            visible: !step.waitingConclusion
            kind: maintenanceDeviceModel.isError ? "error" : "success"
            textFormat: Text.PlainText
            text: maintenanceDeviceModel.errorListDevices
        }
    }
}
