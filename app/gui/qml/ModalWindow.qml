import QtQuick 2.7

// A panel that slides down from the top edge of its parent while "on" and back up while "off".
Item {
    id: modal
    default property alias content: body.data
    state: "off"
    y: -height

    states: [
        State { name: "on"; PropertyChanges { target: modal; y: 0 } },
        State { name: "off"; PropertyChanges { target: modal; y: -modal.height } }
    ]
    transitions: Transition {
        NumberAnimation { properties: "y"; duration: 500; easing.type: Easing.InOutQuad }
    }

    // While on, the panel takes every mouse event inside its area.
    MouseArea {
        anchors.fill: parent
        enabled: modal.state === "on"
        hoverEnabled: enabled
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }

    Item {
        id: body
        anchors.fill: parent
    }
}
