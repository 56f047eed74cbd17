// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Child processes for tests of programs.
#include "process.h"

#include "monotonic_clock.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tavrin_test {

namespace {

// Entries that set_env replaces are dropped from the inherited ones first, so the child does not
// see an old and a new value under one name.
std::vector<std::string> child_environment(const ProcessOptions& options)
{
    // "A=b=c" gives "A"; an entry without "=" is its own name.
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        std::string entry(*e), name = name_of(entry);
        bool drop = false;
        for (const std::string& u : options.unset_env)
            drop |= u == name;
        for (const std::string& s : options.set_env)
            drop |= name_of(s) == name;
        if (!drop)
            env.push_back(entry);
    }
    env.insert(env.end(), options.set_env.begin(), options.set_env.end());
    return env;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// null at the end is what exec takes as the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
}

} // namespace

std::string build_path(const std::string& relative)
{
    return std::string(TAVRIN_BUILD_DIR) + "/" + relative;
}

std::string source_path(const std::string& relative)
{
    return std::string(TAVRIN_SOURCE_DIR) + "/" + relative;
}

// The environment variable wins over the build's setting and is split at white space: "emu -L /x"
// gives three words before the program. With no words in it the program runs directly.
std::vector<std::string> target_command(const std::string& program)
{
    const char* emulator = getenv("TAVRIN_EMULATOR");
    std::istringstream words(emulator ? emulator : TAVRIN_EMULATOR);
    std::vector<std::string> argv;
    for (std::string w; words >> w;)
        argv.push_back(w);
    argv.push_back(program);
    return argv;
}

Child::~Child()
{
    // wait() sets pid_ to -1 once it has reaped the child, so a number the system may have reused
    // is not signalled here.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0)
        close(out_fd_);
    if (err_fd_ >= 0)
        close(err_fd_);
}

bool Child::start(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    int in[2], out[2], err[2];
    // Close-on-exec drops the original pipe ends in the child, while the dup2 copies stay open. A
    // child that kept in[1] would never see the end of its own input.
    if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0)
        return false;
    // Built before the fork, so the child only has to call dup2, execvpe and _exit.
    std::vector<std::string> args = argv, env = child_environment(options);
    std::vector<char*> c_args = c_strings(args), c_env = c_strings(env);
    pid_ = fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execvpe(c_args[0], c_args.data(), c_env.data()); // the emulator is found on PATH
        // A program that cannot be executed therefore shows up as exit status 127, not as false
        // from start. _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // With the write ends of out and err left open here, pump would never read an end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    // The child may exit without reading its input; a short write is harmless.
    signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty()) {
        ssize_t written = write(in[1], options.input.data(), options.input.size());
        (void)written;
    }
    close(in[1]);
    return true;
}

// True also after a timeout or an interrupted poll: it says that a stream is still open, not that
// anything was read.
bool Child::pump(int timeout_ms)
{
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0)
        fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0)
        fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0)
        return false;
    if (poll(fds, n, timeout_ms) <= 0)
        return true;
    for (int i = 0; i < n; i++) {
        // A hang-up without data must reach read too, since its 0 is what closes the stream.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buf[4096];
        ssize_t got = read(fds[i].fd, buf, sizeof(buf));
        bool is_out = fds[i].fd == out_fd_;
        if (got > 0) {
            (is_out ? out_ : err_).append(buf, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            close(fds[i].fd);
            (is_out ? out_fd_ : err_fd_) = -1;
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

bool Child::wait_for_output(const std::string& needle, int timeout_ms, bool from_stderr)
{
    long long deadline = now_ms() + timeout_ms;
    // A reference, so the text that pump appends is seen by the next search. Output read earlier
    // counts as well.
    const std::string& text = from_stderr ? err_ : out_;
    while (text.find(needle) == std::string::npos) {
        // Recomputed each round, so a child that keeps writing cannot stretch the deadline.
        long long left = deadline - now_ms();
        if (left <= 0 || !pump(static_cast<int>(left)))
            return text.find(needle) != std::string::npos;
    }
    return true;
}

void Child::send_signal(int sig)
{
    if (pid_ > 0)
        kill(pid_, sig);
}

// Output is drained between the checks for the exit, because a child blocked on a full pipe would
// never get there.
ProcessResult Child::wait(int timeout_ms)
{
    ProcessResult result;
    long long deadline = now_ms() + timeout_ms;
    while (pid_ > 0) {
        int status;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A child ended by SIGTERM (15) gives 143.
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
            break;
        }
        if (now_ms() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            result.timed_out = true;
            result.status = 128 + SIGKILL;
            pid_ = -1;
            break;
        }
        // With both streams closed pump returns at once, so the sleep keeps this loop from
        // spinning.
        if (!pump(20))
            usleep(2000);
    }
    // Output may still sit in the pipes after the exit, so reading goes on until both streams end.
    while (pump(100)) {
    }
    result.out = out_;
    result.err = err_;
    return result;
}

ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options, int timeout_ms)
{
    Child child;
    // A failed start shows as status -1 with timed_out false.
    if (!child.start(argv, options))
        return ProcessResult{};
    return child.wait(timeout_ms);
}

} // namespace tavrin_test
