/*
 * Starts an Xvfb server with posix_spawnp and reads the display number it reports through a pipe.
 * Only when a number arrives are pid_ and DISPLAY set, to ":" plus the number; every failure path
 * leaves pid_ at -1, so running() is false. The destructor terminates and reaps the server.
 */
#include "XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace zentrak::dialoghost {

XvfbDisplay::XvfbDisplay() {
    int pipeEnds[2];
    // O_CLOEXEC keeps both ends out of other children; dup2 in the child clears the flag on its
    // copy at descriptor 3.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    // Xvfb writes the display number it chose to the descriptor given with -displayfd.
    constexpr int kDisplayFd = 3;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], kDisplayFd);
    std::string arguments[] = {
        "Xvfb", "-displayfd", std::to_string(kDisplayFd), "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
    char* argv[std::size(arguments) + 1];
    for (size_t i = 0; i < std::size(arguments); ++i) argv[i] = arguments[i].data();
    argv[std::size(arguments)] = nullptr;
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (error != 0) {
        ::close(pipeEnds[0]);
        return;
    }
    std::string number;
    pollfd ready{pipeEnds[0], POLLIN, 0};
    char c;
    while (::poll(&ready, 1, 120000) > 0 && ::read(pipeEnds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipeEnds[0]);
    // No number means the server is unusable, so it is killed and reaped here.
    if (number.empty()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return;
    }
    pid_ = pid;
    display_ = std::make_unique<testing::EnvironmentVariable>("DISPLAY", (":" + number).c_str());
}

XvfbDisplay::~XvfbDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace zentrak::dialoghost
