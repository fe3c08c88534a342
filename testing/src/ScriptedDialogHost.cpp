/*
 * Sets up an external dialog program for a test. The constructor writes the given script into a
 * fresh temporary folder and exports three environment variables naming the program, the script
 * file and a log path inside that folder. Afterwards, log, logLines and waitForLog read that log
 * back line by line and select lines by prefix. The destructor drops the variable holders first
 * and then deletes the folder.
 */
#include "zentrak/testing/ScriptedDialogHost.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/files.h"
#include "zentrak/testing/Eventually.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::testing {

ScriptedDialogHost::ScriptedDialogHost(const std::string& script) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zentrak-dialog-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the created folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the dialog script");
    folder_ = pattern;
    writeTextFile(folder_ + "/script", script);
    const std::pair<const char*, std::string> variables[] = {{"ZENTRAK_DIALOG_HOST", programPath()},
                                                             {"ZENTRAK_DIALOG_SCRIPT", folder_ + "/script"},
                                                             {"ZENTRAK_DIALOG_LOG", folder_ + "/log"}};
    for (const auto& [name, value] : variables) {
        variables_.push_back(std::make_unique<EnvironmentVariable>(name, value.c_str()));
    }
}

ScriptedDialogHost::~ScriptedDialogHost() {
    variables_.clear();
    // Removal errors go to ignored, so a missing or busy folder never makes the destructor throw.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

namespace {

std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    // A log that cannot be read yields no lines rather than an error, so waiting on a log not yet
    // created simply keeps checking.
    std::istringstream text(platform::readFile(path).value_or(""));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

bool hasLine(const std::string& path, const std::string& prefix) {
    for (auto& line : linesOf(path))
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

std::vector<std::string> ScriptedDialogHost::log() const {
    return linesOf(folder_ + "/log");
}

std::vector<std::string> ScriptedDialogHost::logLines(const std::string& prefix) const {
    std::vector<std::string> matching;
    for (auto& line : log()) {
        if (line.rfind(prefix, 0) == 0) matching.push_back(line);
    }
    return matching;
}

bool ScriptedDialogHost::waitForLog(const std::string& prefix) const {
    return waitForLogIn(folder_ + "/log", prefix);
}

// Static, so a log at any path can be awaited. Each time eventually runs the check, it rereads the
// whole file.
bool ScriptedDialogHost::waitForLogIn(const std::string& logPath, const std::string& prefix) {
    return eventually([&] { return hasLine(logPath, prefix); });
}

std::string ScriptedDialogHost::programPath() {
    return ZENTRAK_SCRIPTED_DIALOG_HOST;
}

}  // namespace zentrak::testing
