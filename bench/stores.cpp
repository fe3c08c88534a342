// Walking a certificate store to the end, beside a plain loop that reads the same files and decodes
// them with d2i_X509.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "BenchSupport.h"
#include "platform/windows.h"

namespace {

// Each store size has a ZENTRAK_ROOT of its own below the program's; the store "MY" of it is filled
// once, on first use.
std::string useStoreOf(unsigned count) {
    // Read on the first call, before the setenv below replaces the variable, so every later root
    // is built from the program's own root rather than nested in the previous size's root.
    static const std::string base = std::getenv("ZENTRAK_ROOT");
    static std::set<unsigned> filled;
    const std::string root = base + "/store-" + std::to_string(count);
    ::setenv("ZENTRAK_ROOT", root.c_str(), 1);
    // insert(...).second is true only the first time a count is seen, so running Arg(100) again
    // does not refill; certificates 0 to count - 1 are added.
    if (filled.insert(count).second) zentrak::bench::fillStore(u"MY", 0, count);
    return root + "/certstores/MY";
}

void enumerateStore(benchmark::State& state) {
    const auto count = static_cast<unsigned>(state.range(0));
    // Called before the timed loop, so filling the store is never measured.
    useStoreOf(count);
    for (auto _ : state) {
        // Opening and closing sit inside the timed loop, so each iteration measures a complete
        // walk.
        HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
        unsigned seen = 0;
        for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr); context;
             context = CertEnumCertificatesInStore(store, context)) {
            ++seen;
        }
        CertCloseStore(store, 0);
        // A short walk marks the run as failed instead of reporting a time for fewer entries.
        if (seen != count) state.SkipWithError("the walk missed entries");
    }
    // Items are iterations times certificates: 50 iterations at 1000 give 50000, so the rate is
    // per certificate.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void decodeFilesReference(benchmark::State& state) {
    const auto count = static_cast<unsigned>(state.range(0));
    const std::string folder = useStoreOf(count);
    for (auto _ : state) {
        unsigned seen = 0;
        DIR* dir = ::opendir(folder.c_str());
        while (const dirent* item = ::readdir(dir)) {
            const std::string name = item->d_name;
            // Skips ".", ".." and any name not ending in ".der"; a name shorter than four
            // characters cannot end with it.
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".der") != 0) continue;
            const int fd = ::open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            struct stat info {};
            // A file that cannot be opened or measured is skipped, so seen falls short and the
            // check below reports it.
            if (fd < 0 || ::fstat(fd, &info) != 0) continue;
            std::string der(static_cast<size_t>(info.st_size), '\0');
            const ssize_t length = ::read(fd, der.data(), der.size());
            ::close(fd);
            // A failed read (-1) leaves an empty buffer, which d2i_X509 refuses, so the file is
            // not counted.
            der.resize(length > 0 ? static_cast<size_t>(length) : 0);
            const auto* p = reinterpret_cast<const unsigned char*>(der.data());
            X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
            if (certificate) ++seen;
            // X509_free accepts null, so a refused file needs no separate branch.
            X509_free(certificate);
        }
        ::closedir(dir);
        if (seen != count) state.SkipWithError("the loop missed files");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

}  // namespace

// Each benchmark runs at 100 and 1000 certificates, timed in milliseconds.
BENCHMARK(enumerateStore)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeFilesReference)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
