import QtQuick 2.7
import QtQuick.Controls 1.4

// Linking phones, step 3: waiting for the phones to confirm, then the outcome.
Item {
    id: step
    property Item host
    property bool waitingConclusion: true
    readonly property string errorText: {
        var texts = []
        if (foundDevicesModel.errorMessage !== "") texts.push(foundDevicesModel.errorMessage)
        if (registrationModel.errorMessage !== "") texts.push(registrationModel.errorMessage)
        return texts.join("\n")
    }

    Connections {
        target: foundDevicesModel
        function onConfirmDevice() { step.waitingConclusion = true }
    }
    Connections {
        target: registrationModel
        function onDevicesRegistered() { step.waitingConclusion = false }
    }

    Column {
        anchors.centerIn: parent
        width: parent.width - 120
        spacing: 14
        visible: step.errorText !== ""
        ScreenText { kind: "error"; textFormat: Text.PlainText; text: step.errorText }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Fechar"
            style: zentrakWindow.buttonStyle
            onClicked: {
                registrationModel.resetThisModel()
                foundDevicesModel.resetError()
                step.host.closeAddingFlow()
            }
        }
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 120
        spacing: 14
        visible: step.errorText === ""
        ScreenTitle { text: "Adicionar Certificado" }
        WaitIndicator { anchors.horizontalCenter: parent.horizontalCenter; visible: step.waitingConclusion }
        ScreenText { visible: step.waitingConclusion; text: "Confirme a autorização enviada para seu dispositivo" }
        ScreenText {
            visible: step.waitingConclusion && foundDevicesModel.listWaiting.trim() !== ""
            textFormat: Text.PlainText
            text: foundDevicesModel.listWaiting
        }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: step.waitingConclusion
            text: "Cancelar espera"
            style: zentrakWindow.buttonStyle
            onClicked: foundDevicesModel.cancelWaiting()
        }
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !step.waitingConclusion
            source: foundDevicesModel.isError ? "qrc:/images/erro.png" : "qrc:/images/sucesso.png"
        }
        ScreenText {
            visible: !step.waitingConclusion
            kind: foundDevicesModel.isError ? "error" : "success"
            textFormat: Text.PlainText
            text: foundDevicesModel.errorListDevices
        }
        Button {
            objectName: "linkingDoneButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !step.waitingConclusion
            text: "Concluir"
            style: zentrakWindow.buttonStyle
            onClicked: {
                step.host.closeAddingFlow()
                step.waitingConclusion = true
            }
        }
    }
}
