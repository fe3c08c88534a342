import QtQuick 2.7
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.1

// Linking a Lumora account, step 11: the login.
Item {
    id: step
    property Item host

    BackButton { onClicked: step.host.currentStep = 0 }

    Column {
        anchors.centerIn: parent
        width: parent.width - 120
        spacing: 14
        ScreenTitle { text: "Adicionar Certificado" }
        ScreenText { text: "Dados de login no <b>Lumora</b>" }
        GridLayout {
            anchors.horizontalCenter: parent.horizontalCenter
            columns: 2
            columnSpacing: 16
            rowSpacing: 10
            Label { text: "E-mail"; font.family: zentrakWindow.fontFamily; font.pixelSize: 16 }
            TextField {
                objectName: "lumoraEmailField"
                Layout.preferredWidth: 350
                style: zentrakWindow.textFieldStyle
                text: lumoraRegistration.email
                onTextChanged: lumoraRegistration.email = text
            }
            Label { text: "Subdomínio da Organização (se houver)"; font.family: zentrakWindow.fontFamily; font.pixelSize: 16 }
            TextField {
                objectName: "lumoraSubdomainField"
                Layout.preferredWidth: 350
                style: zentrakWindow.textFieldStyle
                text: lumoraRegistration.organizationSubdomain
                onTextChanged: lumoraRegistration.organizationSubdomain = text
            }
            Label { text: "Senha"; font.family: zentrakWindow.fontFamily; font.pixelSize: 16 }
            TextField {
                objectName: "lumoraPasswordField"
                Layout.preferredWidth: 350
                style: zentrakWindow.textFieldStyle
                echoMode: TextInput.Password
                text: lumoraRegistration.password
                onTextChanged: lumoraRegistration.password = text
            }
        }
        Button {
            objectName: "authorizeAccessButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Autorizar Acesso"
            style: zentrakWindow.buttonStyle
            enabled: lumoraRegistration.actionActivated
            onClicked: step.host.startLumoraRegistration()
        }
    }
}
