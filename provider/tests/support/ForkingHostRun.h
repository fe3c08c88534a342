#pragma once
// Runs zentrak-forking-host (tests/fork/ForkingHost.cpp), a host that loads the built provider, signs
// and forks, and reads what it reports.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zentrak/testing/HexText.h"

extern char** environ;

// The address sanitizer's allocator of this toolchain is not fork-safe: a child forked while another
// thread allocates may wait for ever on the sanitizer's own lock.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_FORKS_BESIDE_ALLOCATING_THREADS() \
    GTEST_SKIP() << "forks beside an allocating thread are not supported by the address sanitizer"
#else
#define SKIP_FORKS_BESIDE_ALLOCATING_THREADS()
#endif

namespace zentrak::provider::test {

struct HostSignature {
    std::string who;  // before, warm, parent, child or busy
    int round = 0;
    size_t key = 0;  // 0: the phone's, 1: the wallet's
    long status = -1;
    bool prompted = false;
    std::vector<unsigned char> signature;

    // What was signed.
    std::string data() const { return who + " " + std::to_string(round); }
};

struct HostRun {
    int exitStatus = -1;
    std::string output;
    std::vector<HostSignature> signatures;
    // The child's view of the module: "<round> <what>" -> value.
    std::map<std::string, std::string> childViews;
    // How long each fork() took, in microseconds.
    std::vector<long> forkMicros;

    std::vector<HostSignature> of(const std::string& who) const {
        std::vector<HostSignature> found;
        for (const auto& signature : signatures)
            if (signature.who == who) found.push_back(signature);
        return found;
    }
};

// Runs the host with these arguments in the current environment, with its standard output read here and
// no other descriptor of this process, and waits for it to end.
inline HostRun runForkingHost(const std::vector<std::string>& arguments) {
    HostRun run;
    int out[2];
    if (::pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // the host inherits none of ours
    std::vector<std::string> words{ZENTRAK_FORKING_HOST};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, ZENTRAK_FORKING_HOST, &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return run;
    run.exitStatus = WEXITSTATUS(status);

    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "sign") {
            HostSignature signature;
            int prompted = 0;
            std::string hex;
            words >> signature.who >> signature.round >> signature.key >> signature.status >> prompted >> hex;
            signature.prompted = prompted != 0;
            signature.signature = zentrak::testing::bytesOfHex(hex);
            run.signatures.push_back(signature);
        } else if (kind == "child") {
            std::string round, what, value;
            words >> round >> what >> value;
            run.childViews[round + " " + what] = value;
        } else if (kind == "forked") {
            int round = 0, forker = 0;
            long micros = -1;
            words >> round >> forker >> micros;
            run.forkMicros.push_back(micros);
        }
    }
    return run;
}

}  // namespace zentrak::provider::test
