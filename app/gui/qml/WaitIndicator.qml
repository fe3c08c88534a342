import QtQuick 2.7

AnimatedImage {
    source: "qrc:/images/espera.gif"
    playing: visible
}
