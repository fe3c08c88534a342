// main() of every benchmark program: like the tests, the process works in a temporary ZENTRAK_ROOT.
#include <benchmark/benchmark.h>

#include "zentrak/testing/TestProcessRoot.h"

int main(int argc, char** argv) {
    const zentrak::testing::TestProcessRoot root;
    if (!root.ready()) return 2;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
