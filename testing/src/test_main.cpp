// main() of every GoogleTest program: the whole process runs in its own temporary environment.
#include <gtest/gtest.h>

#include "zentrak/testing/TestProcessRoot.h"

int main(int argc, char** argv) {
    const zentrak::testing::TestProcessRoot root;
    if (!root.ready()) return 2;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
