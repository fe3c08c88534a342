#pragma once
// Some service answers can be written to the process's standard streams for diagnosis: the answer as
// JSON text between two lines of 35 "=". Only the desktop program turns this on; everything else
// (the provider inside its host process, tests) prints nothing. Never holds a password or a token.
#include <json/json.h>

#include <ostream>

namespace zentrak::model {

// Off until the desktop program turns it on.
void setServiceDiagnostics(bool enabled);
bool serviceDiagnostics();

// Writes the answer to out when diagnostics are on.
void printServiceAnswer(std::ostream& out, const Json::Value& answer);

}  // namespace zentrak::model
