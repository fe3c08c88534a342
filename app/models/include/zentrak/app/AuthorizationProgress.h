#pragma once
// What the device-wait screens show while phones are asked for their authorisation and afterwards.
#include <QString>
#include <vector>

#include "zentrak/model/DeviceAuthorization.h"

namespace zentrak::app {

// The waiting list: an empty name starts it over (a single line break); a name is appended with a
// line break.
void appendWaitingLine(QString& listWaiting, const QString& name);

struct AuthorizationSummary {
    QString text;  // "Concluído", or the header followed by each silent phone's name and a line break
    bool isError = false;  // some phone did not confirm
};

AuthorizationSummary summarize(const std::vector<zentrak::model::AuthorizationWait>& waits);

}  // namespace zentrak::app
