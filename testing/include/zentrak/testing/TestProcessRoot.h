#pragma once
// The environment of a whole test program: its own temporary ZENTRAK_ROOT, HOME and XDG folders and
// no proxy variables, so no test can reach the real home folder even when it forgets its own TempRoot;
// and a dialog host that does not exist, so no test shows a real dialog.
// The folder is removed when the object goes.
#include <string>

namespace zentrak::testing {

class TestProcessRoot {
public:
    TestProcessRoot();
    ~TestProcessRoot();
    TestProcessRoot(const TestProcessRoot&) = delete;
    TestProcessRoot& operator=(const TestProcessRoot&) = delete;

    // False when the temporary folder could not be made.
    bool ready() const { return !root_.empty(); }

private:
    std::string root_;
};

}  // namespace zentrak::testing
