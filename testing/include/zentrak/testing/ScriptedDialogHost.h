#pragma once
// Dialogs answered by the scripted dialog host program (testing/dialoghost), for the life of the object:
// it writes the script into a temporary folder and points ZENTRAK_DIALOG_HOST, ZENTRAK_DIALOG_SCRIPT and
// ZENTRAK_DIALOG_LOG at the program, the script and the log (restored afterwards). The same variables
// drive the program from shell scripts.
//
// The script, one step a line ("#" starts a comment line). Each dialog host started takes the next
// segment, in the order they start (a position file beside the script, under a lock):
//   dialog <id>|any            a segment for a dialog: expects its template (any id with "any")
//   messagebox [ok|cancel]     a segment for a message box without an owner dialog, answered so
//   no-display                 a segment whose host says it has no display
//   hold                       (right after the dialog line) the host reads nothing until a byte is
//                              written to the FIFO named by the script's path and ".release" (made by
//                              the host before it logs the hold): the layer's first frame, the dialog,
//                              waits in the socket, partly sent when it is larger than the socket takes
// Steps of a dialog segment, run once the dialog shows:
//   type <id> <text>           the edit control's text becomes the rest of the line (may be empty)
//   press ok|cancel|<id>       a button press (typed texts travel with it)
//   escape                     the Escape key (IDCANCEL)
//   close                      the caption's close box
//   wait-text <id> <text>      waits until the layer sets the control's text to the rest of the line
//   answer-messagebox ok|cancel  waits for a message box over the dialog and answers it
//   exit                       the host leaves at once, as a crashed host would
// After its steps the host waits for the dialog to end. A message box nobody waits for is answered
// OK. A host that waits 60 seconds in vain, or finds no segment left, records an error and leaves (the
// layer then reports that the host stopped).
//
// The log, one line per event: dialog <id> "<caption>" <cx>x<cy> font "<name>" <points> weight <w>;
// item <id> <CLASS> "<text>" <x> <y> <cx> <cy> style=<hex>; bitmap <id> <n> bytes; show;
// text <id> "<text>"; type <id> <n> characters; press <id>; escape; close;
// messagebox "<caption>" "<text>" type=<hex>; answer-messagebox <result>; capture; end <result>;
// no-display; exit; hold <queued> of <frame> bytes; release <queued> of <frame> bytes (the bytes waiting
// unread when the hold starts and when it ends, and the size of the frame being sent); error <what>.
// Typed texts are never recorded.
#include <memory>
#include <string>
#include <vector>

#include "zentrak/testing/EnvironmentVariable.h"

namespace zentrak::testing {

class ScriptedDialogHost {
public:
    explicit ScriptedDialogHost(const std::string& script);
    ~ScriptedDialogHost();
    ScriptedDialogHost(const ScriptedDialogHost&) = delete;
    ScriptedDialogHost& operator=(const ScriptedDialogHost&) = delete;

    // The log's lines so far.
    std::vector<std::string> log() const;
    // The log's lines starting with prefix.
    std::vector<std::string> logLines(const std::string& prefix) const;
    // Waits until the log has a line starting with prefix (for at most a minute); whether it came.
    bool waitForLog(const std::string& prefix) const;
    // The same for the log at logPath: for a process that has only the variables.
    static bool waitForLogIn(const std::string& logPath, const std::string& prefix);

    // The scripted host program.
    static std::string programPath();

private:
    std::string folder_;
    std::vector<std::unique_ptr<EnvironmentVariable>> variables_;
};

}  // namespace zentrak::testing
