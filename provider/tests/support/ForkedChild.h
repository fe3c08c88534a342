#pragma once
// What a forking host needs to sign in a child beside its parent: one-byte signals through pipes, so
// each side waits for the other to have got somewhere, and the child's report, read whole once it has
// ended.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace zentrak::provider::test {

class Pipe {
public:
    Pipe() {
        if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    }
    ~Pipe() {
        for (int end : ends_)
            if (end >= 0) ::close(end);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

protected:
    void closeEnd(int end) {
        if (ends_[end] >= 0) ::close(ends_[end]);
        ends_[end] = -1;
    }
    int ends_[2];
};

// One byte through a pipe: the other process has got somewhere. After the fork, the process that
// awaits it calls await() only, the other raise() only.
class Signal : public Pipe {
public:
    void raise() {
        closeEnd(0);
        (void)!::write(ends_[1], "x", 1);
    }
    // False when the other process ended without raising it.
    bool await() {
        closeEnd(1);
        char byte;
        return ::read(ends_[0], &byte, 1) == 1;
    }
};

// Lines "<name> <value>" a child writes for its parent.
class Report : public Pipe {
public:
    void add(const std::string& name, const std::string& value) { lines_ += name + " " + value + "\n"; }
    // In the child: hands the lines over.
    void send() {
        for (size_t done = 0; done < lines_.size();) {
            const ssize_t n = ::write(ends_[1], lines_.data() + done, lines_.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // In the parent: the lines, once the child has let go of the pipe, waiting at most until limit has
    // passed: false when the child still holds the pipe then.
    bool receiveWithin(std::chrono::seconds limit) {
        closeEnd(1);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd readable{ends_[0], POLLIN, 0};
            const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
            const ssize_t n = ::read(ends_[0], buffer, sizeof buffer);
            if (n == 0) return true;
            if (n > 0) lines_.append(buffer, n);
            else if (errno != EINTR) return false;
        }
    }
    // In the parent right after the fork: later children do not inherit this child's end.
    void forked() { closeEnd(1); }
    // In the child: its end moves to the lowest free number from floor on, out of the way of the
    // descriptors a daemon closes and opens.
    void moveSendingEnd(int floor) {
        const int moved = ::fcntl(ends_[1], F_DUPFD_CLOEXEC, floor);
        closeEnd(1);
        ends_[1] = moved;
    }
    int sendingEnd() const { return ends_[1]; }
    const std::string& lines() const { return lines_; }

private:
    std::string lines_;
};

// Runs child in a forked process, which ends with its answer as exit status without running the
// parent's exit handlers. The parent gets the pid.
template <typename Child>
pid_t forkChild(Child child) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(child());
    return pid;
}

// True when the child ended with status 0.
inline bool endedWell(pid_t child) {
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace zentrak::provider::test
