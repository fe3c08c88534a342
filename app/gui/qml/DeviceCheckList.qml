import QtQuick 2.7
import QtQuick.Controls 1.4

// A scrolling check list of phones (roles "deviceName", "markToSync", "enabledItem"); disabledSuffix
// follows the name of a phone that cannot be chosen.
ScrollView {
    id: checkList
    property var devices
    property string disabledSuffix
    signal toggled(int row, bool checked)

    ListView {
        model: checkList.devices
        spacing: 6
        delegate: Row {
            spacing: 8
            enabled: enabledItem
            opacity: enabledItem ? 1 : 0.6
            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: markToSync ? "qrc:/images/ico_itemChecked_16x16.png" : "qrc:/images/ico_item_16x16.png"
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    onClicked: checkList.toggled(index, !markToSync)
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: enabledItem ? deviceName : deviceName + checkList.disabledSuffix
                font.family: zentrakWindow.fontFamily
                font.pixelSize: 16
                color: "#333"
            }
        }
    }
}
