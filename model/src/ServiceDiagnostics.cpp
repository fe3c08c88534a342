/*
 * Prints service answers as JSON text between rules of 35 '=' characters, and only while
 * setServiceDiagnostics has turned the process-wide flag on.
 */
#include "zentrak/model/ServiceDiagnostics.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/forksafe.h"

namespace zentrak::model {

namespace {

std::atomic<bool> enabled{false};
platform::ForkSafeMutex printMutex;

}  // namespace

void setServiceDiagnostics(bool on) {
    enabled = on;
}

bool serviceDiagnostics() {
    return enabled;
}

void printServiceAnswer(std::ostream& out, const Json::Value& answer) {
    if (!enabled) return;
    const std::string rule(35, '=');
    Json::StreamWriterBuilder writer;
    const std::string text = Json::writeString(writer, answer);
    // The text is built before locking and only the write is serialised, so concurrent prints do
    // not interleave.
    std::lock_guard<platform::ForkSafeMutex> lock(printMutex);
    out << rule << '\n' << text << '\n' << rule << std::endl;
}

}  // namespace zentrak::model
