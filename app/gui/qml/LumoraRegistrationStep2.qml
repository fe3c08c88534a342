import QtQuick 2.7
import QtQuick.Controls 1.4

// Linking a Lumora account, step 12: waiting for the registration, then its outcome.
Item {
    id: step
    property Item host
    property bool processing: true

    function finish() {
        lumoraRegistration.cleanModel()
        step.host.closeAddingFlow()
        step.processing = true
    }

    Connections {
        target: lumoraRegistration
        function onRegistrationFinished() { step.processing = false }
        // Also emitted when a new attempt clears the last error: only a failure ends the wait.
        function onErrorOccurred() { if (lumoraRegistration.hasError) step.processing = false }
    }

    Column {
        anchors.centerIn: parent
        width: parent.width - 120
        spacing: 14
        ScreenTitle { text: "Adicionar Certificado" }
        ScreenText { text: "Registrando-se no <b>Lumora</b>" }
        WaitIndicator { anchors.horizontalCenter: parent.horizontalCenter; visible: step.processing }
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !step.processing
            source: lumoraRegistration.hasError ? "qrc:/images/erro.png" : "qrc:/images/sucesso.png"
        }
        ScreenText {
            visible: !step.processing && !lumoraRegistration.hasError
            kind: "success"
            text: "Sincronização efetuada com Sucesso"
        }
        ScreenText {
            visible: !step.processing && lumoraRegistration.hasError
            kind: "error"
            textFormat: Text.PlainText
            text: lumoraRegistration.errorMessage
        }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !step.processing
            text: lumoraRegistration.hasError ? "Fechar" : "Concluir"
            style: zentrakWindow.buttonStyle
            onClicked: step.finish()
        }
    }
}
