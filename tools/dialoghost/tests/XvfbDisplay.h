#pragma once
// A private X server (Xvfb) on a free display number, made the process's DISPLAY while the object
// lives. running() is false when Xvfb is not installed or did not start.
#include <sys/types.h>

#include <memory>

#include "zentrak/testing/EnvironmentVariable.h"

namespace zentrak::dialoghost {

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    std::unique_ptr<testing::EnvironmentVariable> display_;
};

}  // namespace zentrak::dialoghost
