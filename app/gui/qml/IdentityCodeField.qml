import QtQuick 2.7
import QtQuick.Controls 1.4

// One identity-code field of a hierarchy item (field 1, 2 or 3).
TextField {
    id: codeField
    property var item
    property int field: 1

    readonly property bool shown: item !== null && item !== undefined
                                  && (field === 1 || (field === 2 ? item.displayIdentityCode2 : item.displayIdentityCode3))
    visible: shown
    width: !shown ? 0 : (field === 1 ? item.identityCode1Length
                                     : (field === 2 ? item.identityCode2Length : item.identityCode3Length))
    style: item && !item.maskSuccess ? zentrakWindow.errorTextFieldStyle : zentrakWindow.textFieldStyle
    text: !item ? "" : (field === 1 ? item.identityCode1 : (field === 2 ? item.identityCode2 : item.identityCode3))
    onTextChanged: {
        if (!item) return
        if (field === 1) item.identityCode1 = text
        else if (field === 2) item.identityCode2 = text
        else item.identityCode3 = text
    }
}
