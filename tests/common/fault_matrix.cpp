// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fault matrices, each row in a child process.
#include "fault_matrix.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace fault_matrix {

namespace {

// The errno a failed call of each kind reports.
int error_for(const simk::Call& c)
{
    const std::string& call = c.call;
    // Calls that make a descriptor fail as if the descriptor table were full. For fcntl this holds
    // only for the duplicating requests, so the request has to be looked at too.
    bool makes_descriptor = call == "dup" || call == "dup2" || call == "dup3" || call == "socket" ||
                            call == "socketpair" || call == "memfd_create" ||
                            (call == "fcntl" && (c.request == F_DUPFD || c.request == F_DUPFD_CLOEXEC));
    if (makes_descriptor)
        return EMFILE;
    if (call == "fcntl")
        return EINVAL;
    if (call == "mmap")
        return ENOMEM;
    return EIO;
}

class KernelCalls : public Calls {
public:
    void start_recording() override { simk::start_recording(); }
    std::vector<simk::Call> stop_recording() override { return simk::stop_recording(); }
    void fail(const simk::Call& call, int count, int skip) override { simk::fail(call, error_for(call), count, skip); }
    void clear_faults() override { simk::clear_faults(); }
};

class ChildWindow : public Window {
public:
    ChildWindow(Calls& source, const simk::Call* fault, int skip, int count)
        : source_(source), fault_(fault), skip_(skip), count_(count)
    {
    }
    void begin() override
    {
        // A run either injects or records, never both: a null fault marks the recording run, and
        // end() undoes whichever was begun.
        if (fault_)
            source_.fail(*fault_, count_, skip_);
        else
            source_.start_recording();
    }
    void end() override
    {
        if (fault_)
            source_.clear_faults();
        else
            calls_ = source_.stop_recording();
    }
    bool clean() const override { return !fault_; }
    const std::vector<simk::Call>& calls() const { return calls_; }

private:
    Calls& source_;
    // Borrowed from the caller's list of calls and null in the clean run; the forked child has its
    // own copy of that memory.
    const simk::Call* fault_;
    int skip_, count_;
    std::vector<simk::Call> calls_;
};

std::string describe(const simk::Call& c)
{
    std::ostringstream out;
    out << c.call << "(" << c.target;
    if (c.request)
        out << ", 0x" << std::hex << c.request;
    out << ")";
    return out.str();
}

void write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // Gives up quietly when the pipe fails; the parent then judges the row by the exit status
        // and whatever text arrived.
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

std::string read_all(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

struct RowResult {
    bool passed;
    std::string account; // the child's report: its calls (clean run) or what went wrong
};

// Runs the scenario in a child; the clean run sends back its calls, one per line.
RowResult run_child(const Scenario& scenario, Calls& source, const simk::Call* fault, int skip, int count,
                    int timeout_s)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) < 0)
        return {false, std::string("pipe: ") + strerror(errno)};
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return {false, std::string("fork: ") + strerror(errno)};
    if (child == 0) {
        close(pipe_fds[0]);
        // The alarm's default action kills the child, which turns a hang into a SIGALRM death that
        // the parent reports as "hung".
        alarm(static_cast<unsigned>(timeout_s));
        ChildWindow w(source, fault, skip, count);
        std::string problems = scenario(w);
        std::string report = problems;
        // Calls are sent only when the clean run found no problems, so the report is either a list
        // of calls or an account of what went wrong, never a mix.
        if (!fault && problems.empty())
            for (const simk::Call& c : w.calls())
                report += c.call + "\t" + c.target + "\t" + std::to_string(c.request) + "\n";
        write_all(pipe_fds[1], report);
        close(pipe_fds[1]);
        // _exit skips the exit handlers and stdio buffers inherited from the parent test program.
        _exit(problems.empty() ? 0 : 1);
    }
    // The parent's copy of the write end must go first, or read_all would never see the end of the
    // file.
    close(pipe_fds[1]);
    // Read before waiting: a child whose report overfills the pipe blocks in write until someone
    // reads, so waiting first would stall both until the alarm.
    std::string account = read_all(pipe_fds[0]);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A crash keeps any text the child managed to send, appended after the signal's name.
    if (WIFSIGNALED(status))
        return {false, std::string(WTERMSIG(status) == SIGALRM ? "hung" : strsignal(WTERMSIG(status))) +
                           (account.empty() ? "" : ": " + account)};
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, account};
}

std::vector<simk::Call> parse_calls(const std::string& text)
{
    std::vector<simk::Call> calls;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The first and last tabs bound the target, so a tab inside it survives. For
        // "ioctl\t/dev/pmem\t5", a is 5 and b is 15, giving a target of 9 characters and request
        // 5.
        size_t a = line.find('\t'), b = line.rfind('\t');
        calls.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), std::stoul(line.substr(b + 1))});
    }
    return calls;
}

} // namespace

void step(const Window& w, std::string* problems, const char* name, long result, long expected,
          const std::vector<long>& failures)
{
    if (result == expected)
        return;
    // A listed failure is accepted only with a fault armed; the clean run takes nothing but the
    // expected value.
    if (!w.clean())
        for (long f : failures)
            if (result == f)
                return;
    *problems += std::string(name) + " returned " + std::to_string(result) + "; ";
}

size_t run(const Scenario& scenario, int timeout_s)
{
    return run_recorded(scenario, timeout_s).size();
}

size_t run(const Scenario& scenario, Calls& source, int timeout_s)
{
    return run_recorded(scenario, source, timeout_s).size();
}

std::vector<simk::Call> run_recorded(const Scenario& scenario, int timeout_s)
{
    KernelCalls kernel;
    return run_recorded(scenario, kernel, timeout_s);
}

std::vector<simk::Call> run_recorded(const Scenario& scenario, Calls& source, int timeout_s)
{
    RowResult clean = run_child(scenario, source, nullptr, 0, 0, timeout_s);
    EXPECT_TRUE(clean.passed) << "the clean run: " << clean.account;
    // Without a passing clean run there is no list of calls to fail, so no rows are run.
    if (!clean.passed)
        return {};
    std::vector<simk::Call> calls = parse_calls(clean.account);
    EXPECT_FALSE(calls.empty());
    for (size_t i = 0; i < calls.size(); i++) {
        // Lets the earlier calls like this one through, so that the fault lands on call i and not
        // on the first of its kind.
        int skip = simk::occurrence(calls, i);
        // Failing once checks recovery when a later call succeeds; failing for ever checks that a
        // retry loop ends.
        for (int count : {1, simk::kForever}) {
            RowResult row = run_child(scenario, source, &calls[i], skip, count, timeout_s);
            EXPECT_TRUE(row.passed) << "call " << i << ": " << describe(calls[i]) << " after " << skip
                                    << " like it, failed " << (count == 1 ? "once" : "for ever") << ": " << row.account;
        }
    }
    // Two rows per call, one for each count: 12 calls make 24 rows.
    printf("fault matrix: %zu calls, %zu rows\n", calls.size(), 2 * calls.size());
    return calls;
}

} // namespace fault_matrix
