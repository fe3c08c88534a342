#pragma once
// The Qt Test classes of this program register themselves; main runs them all.
#include <QObject>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zentrak::app::test {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

inline std::vector<TestFactory>& registeredTests() {
    static std::vector<TestFactory> tests;
    return tests;
}

struct RegisterTest {
    explicit RegisterTest(TestFactory factory) { registeredTests().push_back(std::move(factory)); }
};

}  // namespace zentrak::app::test

#define ZENTRAK_QTEST(Class)                                           \
    static const ::zentrak::app::test::RegisterTest registered##Class( \
        [] { return std::unique_ptr<QObject>(new Class); });
