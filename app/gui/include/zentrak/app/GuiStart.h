#pragma once
// What the program does without a command-line switch.
#include <QString>

namespace zentrak::app {

// The program's version text.
inline constexpr char16_t kProgramVersion[] = u"2.1.4.3";

// The program's own QML type: HierarchyItemModel in "hierarchyItemModel" 1.1, also under the name the
// models' slots return it by.
void registerQmlTypes();

// One instance per user, the models wired and given the identity, the first certificate refresh, the
// root screen and the event loop. Returns 1 for a second instance and when the root screen cannot be
// loaded (with a message on standard error), else the event loop's exit code.
int runGui(int argc, char** argv);

// The same with another root document (tests).
int runGui(int argc, char** argv, const QString& rootDocument);

}  // namespace zentrak::app
