import QtQuick 2.7
import QtQuick.Controls 1.4

// The hierarchy choice and the identity-code fields of the chosen hierarchy.
Item {
    id: form
    property int activeRow: 0
    readonly property var activeHierarchyItem: hierarchyList.count > 0 && activeRow < hierarchyList.count
                                               ? hierarchyListModel.at(activeRow) : null

    function reset() {
        hierarchyListModel.resetThisModel()
        identityCode1.text = ""
    }

    implicitHeight: 200

    ListView {
        id: hierarchyList
        objectName: "hierarchyList"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: parent.width * 0.4
        clip: true
        model: hierarchyListModel
        delegate: Rectangle {
            width: hierarchyList.width
            height: 36
            color: index === form.activeRow ? "#757575" : "transparent"
            Text {
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 10
                text: displayName
                font.family: zentrakWindow.fontFamily
                font.pixelSize: 16
                color: index === form.activeRow ? "white" : "#333"
            }
            MouseArea {
                anchors.fill: parent
                onClicked: form.activeRow = index
            }
        }
    }

    Column {
        anchors.left: hierarchyList.right
        anchors.leftMargin: 20
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: 10

        Text {
            text: form.activeHierarchyItem ? form.activeHierarchyItem.displayName : ""
            font.family: zentrakWindow.fontFamily
            font.pixelSize: 18
            font.bold: true
            color: "#333"
        }
        Row {
            spacing: 8
            IdentityCodeField {
                id: identityCode1
                objectName: "identityCode1Field"
                item: form.activeHierarchyItem
                field: 1
            }
            IdentityCodeField {
                objectName: "identityCode2Field"
                item: form.activeHierarchyItem
                field: 2
            }
            IdentityCodeField {
                objectName: "identityCode3Field"
                item: form.activeHierarchyItem
                field: 3
            }
        }
        Text {
            objectName: "resultMask"
            width: parent.width
            wrapMode: Text.WordWrap
            text: form.activeHierarchyItem ? form.activeHierarchyItem.resultMask : ""
            font.family: zentrakWindow.fontFamily
            font.pixelSize: 15
            font.bold: form.activeHierarchyItem ? !form.activeHierarchyItem.maskSuccess : false
            color: form.activeHierarchyItem && !form.activeHierarchyItem.maskSuccess ? "red" : "#444"
        }
    }
}
