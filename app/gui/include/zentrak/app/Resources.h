#pragma once
// The screens (qrc:/main.qml and the documents beside it), their images (qrc:/images/) and fonts
// (qrc:/fonts/), compiled into the program.

namespace zentrak::app {

// Makes the resources reachable; call once before loading a screen.
void initScreenResources();

}  // namespace zentrak::app
