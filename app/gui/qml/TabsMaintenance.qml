import QtQuick 2.7
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.1

// Settings: phone maintenance and, when offered, the proxy.
Item {
    id: settings
    property Item host
    property int maintenanceDevicesStep: 0
    property int statusExecution: 0

    function close() {
        settings.host.closeSettingsFrame()
        settings.maintenanceDevicesStep = 0
        maintenanceForm().reset()
        registrationModel.resetThisModel()
        certificatesTableModel.updateCertificates()
    }
    function maintenanceForm() { return tabs.getTab(0).item.hierarchyForm }

    Connections {
        target: maintenanceDeviceModel
        function onSelectTabIndex() { tabs.currentIndex = 0 }
    }

    Button {
        id: closeButton
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        text: "Fechar"
        style: zentrakWindow.buttonStyle
        onClicked: settings.close()
    }

    TabView {
        id: tabs
        objectName: "settingsTabs"
        anchors.top: closeButton.bottom
        anchors.topMargin: 4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        style: TabViewStyle {
            frameOverlap: 1
            tab: Rectangle {
                implicitWidth: 240
                implicitHeight: 45
                color: styleData.selected ? "#7030C5" : "#F5F5F5"
                border.color: "#7030C5"
                border.width: 1
                Text {
                    anchors.centerIn: parent
                    text: styleData.title
                    font.family: zentrakWindow.fontFamily
                    font.pixelSize: 15
                    font.bold: true
                    color: styleData.selected ? "#F5F5F5" : "#7030C5"
                }
            }
            frame: Rectangle { color: "white"; border.color: "#ddd" }
        }

        Tab {
            title: "Manutenção de Dispositivos"
            active: true
            Item {
                id: maintenanceTab
                property alias hierarchyForm: step0.hierarchyForm
                clip: true
                Row {
                    x: -settings.maintenanceDevicesStep * maintenanceTab.width
                    Behavior on x { NumberAnimation { duration: 400; easing.type: Easing.InOutQuad } }
                    MaintenanceDevices1 { id: step0; host: settings; width: maintenanceTab.width; height: maintenanceTab.height }
                    MaintenanceDevices2 { host: settings; width: maintenanceTab.width; height: maintenanceTab.height }
                    MaintenanceDevices3 { host: settings; width: maintenanceTab.width; height: maintenanceTab.height }
                    MaintenanceDevices4 { host: settings; width: maintenanceTab.width; height: maintenanceTab.height }
                }
            }
        }

        // Added once the view has taken its own tab, so that the maintenance tab stays the first.
        Component.onCompleted: {
            if (proxyConfigModel.showProxyDisplay)
                Qt.callLater(function() { tabs.addTab("Configuração de Proxy", proxyTab) })
        }
    }

    Component {
        id: proxyTab
        Item {
            id: proxy
            function reload() {
                useProxyBox.checked = proxyConfigModel.useProxy
                directButton.checked = proxyConfigModel.typeDirect
                nativeButton.checked = proxyConfigModel.typeNative
                manualButton.checked = proxyConfigModel.typeManual
                serverField.text = proxyConfigModel.server
                portField.text = proxyConfigModel.port
                preAuthBox.checked = proxyConfigModel.preAuth
            }
            Component.onCompleted: reload()
            Connections {
                target: proxyConfigModel
                function onUseProxyChanged() { proxy.reload() }
                function onTypeProxy() { proxy.reload() }
            }
            ExclusiveGroup { id: proxyType }

            GridLayout {
                anchors.centerIn: parent
                columns: 2
                columnSpacing: 20
                rowSpacing: 12

                Label { text: "Utilizar proxy"; font.family: zentrakWindow.fontFamily; font.pixelSize: 16 }
                CheckBox {
                    id: useProxyBox
                    onClicked: proxyConfigModel.useProxy = checked
                }
                Label { text: "Tipo de conexão"; font.family: zentrakWindow.fontFamily; font.pixelSize: 16 }
                Row {
                    spacing: 16
                    RadioButton {
                        id: directButton
                        text: "Direto"
                        exclusiveGroup: proxyType
                        enabled: useProxyBox.checked
                        onClicked: {
                            proxyConfigModel.typeDirect = true
                            proxyConfigModel.typeNative = false
                            proxyConfigModel.typeManual = false
                            preAuthBox.checked = false
                            proxyConfigModel.preAuth = false
                        }
                    }
                    RadioButton {
                        id: nativeButton
                        text: "Nativo"
                        exclusiveGroup: proxyType
                        enabled: useProxyBox.checked
                        onClicked: {
                            proxyConfigModel.typeDirect = false
                            proxyConfigModel.typeNative = true
                            proxyConfigModel.typeManual = false
                        }
                    }
                    RadioButton {
                        id: manualButton
                        text: "Manual"
                        exclusiveGroup: proxyType
                        enabled: useProxyBox.checked
                        onClicked: {
                            proxyConfigModel.typeDirect = false
                            proxyConfigModel.typeNative = false
                            proxyConfigModel.typeManual = true
                        }
                    }
                }
                Label { text: "Servidor (HTTPS)"; font.family: zentrakWindow.fontFamily; font.pixelSize: 16 }
                TextField {
                    id: serverField
                    Layout.preferredWidth: 300
                    style: zentrakWindow.textFieldStyle
                    enabled: useProxyBox.checked && manualButton.checked
                    onTextChanged: proxyConfigModel.server = text
                }
                Label { text: "Porta"; font.family: zentrakWindow.fontFamily; font.pixelSize: 16 }
                TextField {
                    id: portField
                    Layout.preferredWidth: 120
                    style: zentrakWindow.textFieldStyle
                    enabled: useProxyBox.checked && manualButton.checked
                    onTextChanged: proxyConfigModel.port = text
                }
                Label { text: "Pré-autenticação"; font.family: zentrakWindow.fontFamily; font.pixelSize: 16 }
                CheckBox {
                    id: preAuthBox
                    enabled: useProxyBox.checked && (nativeButton.checked || manualButton.checked)
                    onClicked: proxyConfigModel.preAuth = checked
                }
                ScreenText {
                    objectName: "proxyErrorText"
                    Layout.columnSpan: 2
                    Layout.preferredWidth: 480
                    visible: proxyConfigModel.errorMessage !== ""
                    kind: "error"
                    textFormat: Text.PlainText
                    text: proxyConfigModel.errorMessage
                }
                Item { width: 1; height: 1 }
                Button {
                    objectName: "proxySaveButton"
                    text: "Salvar"
                    style: zentrakWindow.buttonStyle
                    onClicked: {
                        proxyConfigModel.saveProxyConfig()
                        // A refused form stays open with its text, so nothing typed is lost.
                        if (proxyConfigModel.errorMessage === "") settings.close()
                    }
                }
            }
        }
    }
}
