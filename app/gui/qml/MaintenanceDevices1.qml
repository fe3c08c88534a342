import QtQuick 2.7
import QtQuick.Controls 1.4

// Phone maintenance, step 0: the identity whose phones are listed.
Item {
    id: step
    property Item host
    property alias hierarchyForm: form
    property string errorText: ""
    readonly property bool canList: form.activeHierarchyItem ? form.activeHierarchyItem.validIdentity : false

    Connections {
        target: registrationModel
        function onRequestMaintenanceFinished() {
            step.host.maintenanceDevicesStep = 1
            maintenanceDeviceModel.configureItemIndexCombo(0)
            listButton.enabled = Qt.binding(function() { return step.canList })
        }
        function onErrorChanged() {
            listButton.enabled = Qt.binding(function() { return step.canList })
            step.errorText = registrationModel.errorMessage
        }
    }
    Connections {
        target: maintenanceDeviceModel
        function onMaintenanceFinish() { form.reset() }
    }

    Column {
        anchors.fill: parent
        anchors.topMargin: 16
        anchors.leftMargin: 40
        anchors.rightMargin: 40
        spacing: 12
        ScreenTitle { text: "Manutenção de Dispositivos" }
        ScreenText { text: "Informe a <b>identidade</b> do certificado presente no seu smartphone." }
        HierarchyFormList {
            id: form
            width: parent.width
            height: 150
        }
        ScreenText { kind: "error"; textFormat: Text.PlainText; text: step.errorText; visible: text !== "" }
        Button {
            id: listButton
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Listar dispositivos"
            style: zentrakWindow.buttonStyle
            enabled: step.canList
            onClicked: {
                enabled = false
                registrationModel.hierarchyItemModel = form.activeHierarchyItem
                registrationModel.requestMaintenanceDevices()
                maintenanceDeviceModel.configureItemIndexCombo(0)
            }
        }
    }
}
