import QtQuick 2.7
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4

// Main screen: the certificate table, the four actions and the sliding frames over them.
Item {
    id: certificateList
    // Adding a certificate: 0 (source), 1 to 3 (phones), 11 and 12 (Lumora).
    property int currentStep: 0
    property int unregisterCurrentStep: 0
    property int tabsMaintenanceStep: 0
    property int authRevision: 0
    readonly property var addingSteps: [0, 1, 2, 3, 11, 12]

    function openAddingFlow() {
        currentStep = 0
        addingFrame.state = "on"
    }
    function closeAddingFlow() { addingFrame.state = "off" }
    function closeUnregistrationFrame() { unregistrationFrame.state = "off" }
    function closeSettingsFrame() { settingsFrame.state = "off" }
    function startUnregistration() {
        unregistrationStep2.waitingConclusion = true
        unregisterCurrentStep = 1
        keyGroupToBeUnregisteredModel.unregisterKeyGroup()
    }
    function startLumoraRegistration() {
        lumoraRegistrationStep2.processing = true
        currentStep = 12
        lumoraRegistration.registerUserAtLumora()
    }
    function openAddingIfEmpty() {
        if (visible && !certificatesTableModel.hasCertificates()) openAddingFlow()
    }

    clip: true
    onVisibleChanged: openAddingIfEmpty()
    Component.onCompleted: {
        certificatesTableModel.verifyProviderStatus()
        openAddingIfEmpty()
    }

    Connections {
        target: certificatesTableModel
        function onReloadingCertificatesFinished() { refreshStrip.state = "off" }
        function onAuthModeChanged() { certificateList.authRevision++ }
    }

    Row {
        id: actionBar
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 30
        height: 44
        ActionButton {
            objectName: "addCertificateAction"
            description: "Adicionar certificado"
            onClicked: certificateList.openAddingFlow()
        }
        ActionButton {
            objectName: "reloadAction"
            description: "Recarregar"
            onClicked: {
                refreshStrip.state = "on"
                certificatesTableModel.updateCertificates()
            }
        }
        ActionButton {
            objectName: "settingsAction"
            description: "Configurações"
            onClicked: {
                maintenanceDeviceModel.initTabIndex()
                certificateList.tabsMaintenanceStep = 0
                settingsFrame.state = "on"
            }
        }
        ActionButton {
            description: "Ajuda"
            onClicked: installationModel.openFaqPavisto()
        }
    }

    Item {
        id: tableArea
        anchors.top: actionBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 30
        anchors.rightMargin: 30
        anchors.bottomMargin: 8

        Text {
            id: heading
            text: "Certificados"
            font.family: zentrakWindow.fontFamily
            font.pixelSize: 20
            font.bold: true
            color: "#7030C5"
        }

        TableView {
            id: table
            objectName: "certificateTable"
            anchors.top: heading.bottom
            anchors.topMargin: 6
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            model: certificatesTableModel
            headerVisible: true
            verticalScrollBarPolicy: Qt.ScrollBarAlwaysOn
            horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff

            TableViewColumn {
                role: "certificateName"
                title: "Nome"
                width: (table.viewport.width * 3) / 4
            }
            TableViewColumn {
                role: "validUntil"
                title: "Válido Até"
                width: table.viewport.width / 4
            }

            section.property: "keyGroup"
            section.criteria: ViewSection.FullString
            section.delegate: Rectangle {
                id: sectionHeader
                readonly property bool phone: certificatesTableModel.groupTypeFor(section) === "SMARTPHONE"
                readonly property string pushState: {
                    certificateList.authRevision
                    return certificatesTableModel.getAuthenticationModeButtonState(section, "push")
                }
                readonly property string localState: {
                    certificateList.authRevision
                    return certificatesTableModel.getAuthenticationModeButtonState(section, "local")
                }
                width: table.viewport.width
                height: 40
                color: "#F1EAFB"

                MouseArea {
                    id: sectionMouse
                    anchors.fill: parent
                    hoverEnabled: true
                }
                Image {
                    id: groupIcon
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    source: "qrc:/images/" + (sectionHeader.phone ? "ico_mobile_" : "ico_remote_")
                            + (sectionMouse.containsMouse ? "laranja" : "azul") + ".png"
                }
                Text {
                    anchors.left: groupIcon.right
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: section
                    font.family: zentrakWindow.fontFamily
                    font.pixelSize: 16
                    font.bold: true
                    color: "#333"
                }
                Row {
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 18
                    opacity: sectionMouse.containsMouse ? 1 : 0
                    Behavior on opacity {
                        NumberAnimation { duration: sectionMouse.containsMouse ? 500 : 2000 }
                    }
                    Repeater {
                        model: [
                            { mode: "push", caption: "Push", image: "qrc:/images/mobile_selected.png" },
                            { mode: "local", caption: "Local", image: "qrc:/images/senha_laranja.png" }
                        ]
                        Item {
                            readonly property string look: modelData.mode === "push" ? sectionHeader.pushState
                                                                                      : sectionHeader.localState
                            width: modeButton.width
                            height: modeButton.height
                            opacity: look === "unselected" ? 0.3 : 1
                            Row {
                                id: modeButton
                                spacing: 4
                                Image { anchors.verticalCenter: parent.verticalCenter; source: modelData.image }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: modelData.caption
                                    font.family: zentrakWindow.fontFamily
                                    font.pixelSize: 14
                                    font.bold: parent.parent.look === "selected"
                                    color: "#333"
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: certificatesTableModel.changeAuthenticationMode(section, modelData.mode)
                            }
                        }
                    }
                    Item {
                        width: unregisterButton.width
                        height: unregisterButton.height
                        Row {
                            id: unregisterButton
                            spacing: 4
                            Image { anchors.verticalCenter: parent.verticalCenter; source: "qrc:/images/ico_deletar_lista.png" }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Descadastrar"
                                font.family: zentrakWindow.fontFamily
                                font.pixelSize: 14
                                color: "#333"
                            }
                        }
                        MouseArea {
                            objectName: "unregisterGroup:" + section
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                certificatesTableModel.prepareToUnregisterKeyGroup(section)
                                certificateList.unregisterCurrentStep = 0
                                unregistrationFrame.state = "on"
                            }
                        }
                    }
                }
            }
        }
    }

    // Adding a certificate.
    ModalWindow {
        id: addingFrame
        objectName: "addingFrame"
        width: parent.width
        height: parent.height
        Rectangle {
            anchors.fill: parent
            color: "white"
            clip: true
            Row {
                x: -certificateList.addingSteps.indexOf(certificateList.currentStep) * parent.width
                Behavior on x { NumberAnimation { duration: 400; easing.type: Easing.InOutQuad } }
                KeyRepositoryPicker { host: certificateList; width: addingFrame.width; height: addingFrame.height }
                PavistoRegistrationStep1 { host: certificateList; width: addingFrame.width; height: addingFrame.height }
                PavistoRegistrationStep2 { host: certificateList; width: addingFrame.width; height: addingFrame.height }
                PavistoRegistrationStep3 { host: certificateList; width: addingFrame.width; height: addingFrame.height }
                LumoraRegistrationStep1 { host: certificateList; width: addingFrame.width; height: addingFrame.height }
                LumoraRegistrationStep2 { id: lumoraRegistrationStep2; objectName: "lumoraRegistrationStep2"; host: certificateList; width: addingFrame.width; height: addingFrame.height }
            }
        }
    }

    // The refresh strip.
    ModalWindow {
        id: refreshStrip
        objectName: "refreshStrip"
        width: parent.width
        height: 50
        Rectangle {
            anchors.fill: parent
            color: "#F1EAFB"
            ScreenText {
                anchors.verticalCenter: parent.verticalCenter
                text: "Lista de certificados sendo atualizada."
            }
        }
    }

    // Unregistering a key group.
    ModalWindow {
        id: unregistrationFrame
        objectName: "unregistrationFrame"
        width: parent.width
        height: parent.height
        Rectangle {
            anchors.fill: parent
            color: "white"
            clip: true
            Row {
                objectName: "unregistrationSteps"
                x: -certificateList.unregisterCurrentStep * parent.width
                Behavior on x { NumberAnimation { duration: 400; easing.type: Easing.InOutQuad } }
                KeyGroupUnregistrationStep1 { host: certificateList; width: unregistrationFrame.width; height: unregistrationFrame.height }
                KeyGroupUnregistrationStep2 { id: unregistrationStep2; host: certificateList; width: unregistrationFrame.width; height: unregistrationFrame.height }
            }
        }
    }

    // Settings.
    ModalWindow {
        id: settingsFrame
        objectName: "settingsFrame"
        width: parent.width
        height: parent.height
        Rectangle {
            anchors.fill: parent
            color: "white"
            TabsMaintenance { anchors.fill: parent; host: certificateList }
        }
    }

    BoxNovaVersao { anchors.centerIn: parent }
    BoxProviderStatus { anchors.centerIn: parent }
}
