import QtQuick 2.7
import QtQuick.Controls 1.4

// Unregistering a key group, step 1: waiting, then the outcome.
Item {
    id: step
    property Item host
    property bool waitingConclusion: true
    readonly property bool phone: keyGroupToBeUnregisteredModel.keyGroupType === "SMARTPHONE"
    // The unregistration's own outcome: the refreshes that follow it may clear the offline flag.
    readonly property bool failed: keyGroupToBeUnregisteredModel.unregistrationFailed

    Connections {
        target: keyGroupToBeUnregisteredModel
        function onKeyGroupUnregistered() { step.waitingConclusion = false }
    }

    Column {
        anchors.centerIn: parent
        width: parent.width - 120
        spacing: 14
        WaitIndicator { anchors.horizontalCenter: parent.horizontalCenter; visible: step.waitingConclusion }
        Image {
            objectName: "unregistrationSymbol"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !step.waitingConclusion
            source: step.failed ? "qrc:/images/erro.png" : "qrc:/images/sucesso.png"
        }
        ScreenText {
            objectName: "unregistrationOutcomeText"
            visible: !step.waitingConclusion
            kind: step.failed ? "error" : "success"
            text: step.failed ? (step.phone ? "Falha ao descadastrar o dispositivo" : "Falha ao descadastrar a conta")
                              : (step.phone ? "O dispositivo foi descadastrado com sucesso"
                                            : "A conta foi descadastrada com sucesso")
        }
        Button {
            objectName: "unregistrationCloseButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !step.waitingConclusion
            text: step.failed ? "Fechar" : "Concluir"
            style: zentrakWindow.buttonStyle
            onClicked: step.host.closeUnregistrationFrame()
        }
    }
}
