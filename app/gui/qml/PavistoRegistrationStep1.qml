import QtQuick 2.7
import QtQuick.Controls 1.4

// Linking phones, step 1: the identity whose phones are listed.
Item {
    id: step
    property Item host
    property alias hierarchyForm: form
    property string errorText: ""

    Connections {
        target: registrationModel
        function onRequestRegistrationFinished() {
            step.host.currentStep = 2
            searchButton.enabled = Qt.binding(function() { return step.canSearch })
        }
        function onErrorChanged() {
            searchButton.enabled = Qt.binding(function() { return step.canSearch })
            step.errorText = registrationModel.errorMessage
        }
    }
    Connections {
        target: foundDevicesModel
        function onDevicesRegistered() { form.reset() }
    }
    readonly property bool canSearch: form.activeHierarchyItem ? form.activeHierarchyItem.validIdentity : false

    BackButton {
        onClicked: {
            step.host.currentStep = 0
            form.reset()
        }
    }
    Column {
        anchors.fill: parent
        anchors.topMargin: 24
        anchors.leftMargin: 60
        anchors.rightMargin: 60
        spacing: 14
        ScreenTitle { text: "Adicionar Certificado" }
        ScreenText { text: "Procurar <b>dispositivos</b> registrados usando uma <b>identificação<b>" }
        HierarchyFormList {
            id: form
            objectName: "linkingHierarchyForm"
            width: parent.width
            height: 180
        }
        ScreenText { kind: "error"; textFormat: Text.PlainText; text: step.errorText; visible: text !== "" }
        Button {
            id: searchButton
            objectName: "searchDevicesButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Procurar dispositivo"
            style: zentrakWindow.buttonStyle
            enabled: step.canSearch
            onClicked: {
                enabled = false
                registrationModel.hierarchyItemModel = form.activeHierarchyItem
                registrationModel.requestRegistration()
            }
        }
    }
}
