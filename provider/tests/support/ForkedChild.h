#pragma once
// What a forking host needs to sign in a child beside its parent: one-byte signals through pipes, so
// each side waits for the other to have got somewhere, and the child's report, read whole once it has
// ended.
#include <sys/wait.h>
#include <unistd.h>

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
    // In the parent: the lines, once the child has let go of the pipe.
    void receive() {
        closeEnd(1);
        char buffer[4096];
        for (ssize_t n; (n = ::read(ends_[0], buffer, sizeof buffer)) > 0;) lines_.append(buffer, n);
    }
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
