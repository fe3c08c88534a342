import QtQuick 2.7
import QtQuick.Controls 1.4

// Unregistering a key group, step 0: the confirmation.
Item {
    id: step
    property Item host
    readonly property bool phone: keyGroupToBeUnregisteredModel.keyGroupType === "SMARTPHONE"

    Column {
        anchors.centerIn: parent
        width: parent.width - 120
        spacing: 14
        ScreenTitle { text: "Atenção!" }
        ScreenText {
            text: step.phone ? "Deseja <b>descadastrar</b> o seguinte dispositivo?"
                             : "Deseja <b>descadastrar</b> a seguinte conta?"
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: step.phone ? "qrc:/images/ico_mobile_azul.png" : "qrc:/images/ico_remote_azul.png"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: keyGroupToBeUnregisteredModel.keyGroupName
                font.family: zentrakWindow.fontFamily
                font.pixelSize: 18
                font.bold: true
                color: "#333"
            }
        }
        ScreenText {
            text: "Não se preocupe, esta ação <b>remove</b> apenas o <b>acesso aos certificados</b> neste computador. "
                  + (step.phone ? "Seus certificados no smartphone estarão intactos."
                                : "Seus certificados na nuvem estarão intactos.")
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20
            Button {
                objectName: "unregisterConfirmButton"
                text: "Descadastrar"
                style: zentrakWindow.buttonStyle
                onClicked: step.host.startUnregistration()
            }
            Button {
                text: "Voltar"
                style: zentrakWindow.buttonStyle
                onClicked: step.host.closeUnregistrationFrame()
            }
        }
    }
}
