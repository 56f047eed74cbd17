// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The stand-in binder's costs: one transaction round trip to a service in another process
// through the real service manager, against the same frames carried by a bare socket relay
// (two hops, no routing), each with every process on one CPU and as the scheduler places
// them; and the work of `service list` (the listing, then a lookup and a descriptor query per
// name) at 10, 100 and 1,000 registered services. Every reply is checked as it comes.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "echo_service.h"

using namespace android;
using tavrin_test::EchoService;

namespace {

constexpr uint32_t kEchoCode = IBinder::FIRST_CALL_TRANSACTION;
constexpr size_t kHeaderSize = 32; /* bytes: the frame header of the manager's socket */

// The request of both round trips: an interface token and one integer, as `service call`
// sends it.
Parcel request()
{
    Parcel p;
    p.writeInterfaceToken(String16("tavrin.bench.IEcho"));
    p.writeInt32(7);
    return p;
}

std::vector<pid_t> children;

void wait_for(const std::string& path)
{
    for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; i++)
        usleep(10 * 1000);
}

// A host of services: registers `count` of them (the echo service first when it is the
// first host), says so with one byte on `done`, then serves them until it is stopped.
void run_host(int first, int count, int done)
{
    sp<IServiceManager> sm = defaultServiceManager();
    if (!sm)
        _exit(1);
    for (int i = first; i < first + count; i++) {
        char name[32];
        snprintf(name, sizeof(name), i == 0 ? "bench.echo" : "bench.service.%04d", i);
        if (sm->addService(String16(name), std::make_shared<EchoService>(String16("tavrin.bench.IEcho"))) != OK)
            _exit(1);
    }
    char ack = 1;
    if (write(done, &ack, 1) != 1)
        _exit(1);
    ProcessState::self().joinThreadPool();
    _exit(0);
}

struct Binder {
    std::string dir;
    int registered = 0;
    sp<IServiceManager> sm;
    sp<IBinder> echo;

    bool start()
    {
        char pattern[] = "/tmp/tavrin-binder-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return false;
        dir = pattern;
        std::string path = dir + "/binder";
        setenv("TAVRIN_BINDER_PATH", path.c_str(), 1);
        pid_t manager = fork();
        if (manager == 0) {
            execl(TAVRIN_SYSTEM_DIR "/bin/servicemanager", "servicemanager", static_cast<char*>(nullptr));
            _exit(127);
        }
        children.push_back(manager);
        wait_for(path);
        if (!grow_to(1))
            return false;
        sm = defaultServiceManager();
        echo = sm ? sm->checkService(String16("bench.echo")) : nullptr;
        return echo != nullptr;
    }

    // Until `count` services are registered in all, by one more host.
    bool grow_to(int count)
    {
        if (count <= registered)
            return true;
        int done[2];
        if (pipe(done) < 0)
            return false;
        // A new program, not a forked copy: a copy would share this process's connection.
        pid_t host = fork();
        if (host == 0) {
            close(done[0]);
            std::string first = std::to_string(registered), many = std::to_string(count - registered),
                        fd = std::to_string(done[1]);
            execl("/proc/self/exe", "binder_bench", "--host", first.c_str(), many.c_str(), fd.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        children.push_back(host);
        close(done[1]);
        char ack;
        bool ok = read(done[0], &ack, 1) == 1;
        close(done[0]);
        if (ok)
            registered = count;
        return ok;
    }
};

Binder binder;

// The processes of a round trip on one CPU for the while, so that the figure measures the
// code rather than the machine's wake-ups across CPUs; each keeps its own mask otherwise.
class Pinned {
public:
    Pinned(bool pin, const std::vector<pid_t>& pids)
    {
        if (!pin)
            return;
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
            ok_ = false;
            return;
        }
        int cpu = CPU_SETSIZE - 1;
        while (cpu > 0 && !CPU_ISSET(cpu, &allowed))
            cpu--;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        for (pid_t pid : pids) {
            cpu_set_t before;
            if (sched_getaffinity(pid, sizeof(before), &before) == 0 && sched_setaffinity(pid, sizeof(one), &one) == 0)
                saved_.push_back({pid, before});
        }
        ok_ = saved_.size() == pids.size();
    }
    ~Pinned()
    {
        for (const auto& [pid, mask] : saved_)
            sched_setaffinity(pid, sizeof(mask), &mask);
    }
    // False when some process could not be pinned.
    bool ok() const { return ok_; }

private:
    std::vector<std::pair<pid_t, cpu_set_t>> saved_;
    bool ok_ = true;
};

bool same_bytes(const Parcel& a, const uint8_t* bytes, size_t count)
{
    return a.dataSize() == count && memcmp(a.data(), bytes, count) == 0;
}

// Argument: 1 pinned to one CPU, 0 where the scheduler puts them.
void BM_BinderRoundTrip(benchmark::State& state)
{
    std::vector<pid_t> pids = children;
    pids.push_back(0);
    Pinned pinned(state.range(0) != 0, pids);
    if (!pinned.ok()) {
        state.SkipWithError("the processes could not be pinned");
        return;
    }
    const Parcel data = request();
    Parcel reply;
    for (auto _ : state) {
        if (binder.echo->transact(kEchoCode, data, &reply) != OK || !same_bytes(reply, data.data(), data.dataSize())) {
            state.SkipWithError("the transaction failed or its reply is not the echo");
            break;
        }
    }
}
BENCHMARK(BM_BinderRoundTrip)->ArgName("pinned")->Arg(0)->Arg(1);

// Reads one whole frame (header and body, as sized by the header) into `frame`.
bool read_frame(int fd, std::vector<uint8_t>* frame)
{
    frame->resize(kHeaderSize);
    if (recv(fd, frame->data(), kHeaderSize, MSG_WAITALL) != ssize_t(kHeaderSize))
        return false;
    uint32_t words[8];
    memcpy(words, frame->data(), sizeof(words));
    size_t body = words[6] + size_t(words[7]) * 4;
    frame->resize(kHeaderSize + body);
    return body == 0 || recv(fd, frame->data() + kHeaderSize, body, MSG_WAITALL) == ssize_t(body);
}

bool write_all(int fd, const std::vector<uint8_t>& bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// The baseline: a relay process that passes each frame on whole, and a server process that
// answers each frame with a copy of it. Argument: as for the round trip through the manager.
void BM_SocketRelayRoundTrip(benchmark::State& state)
{
    // Pinned before the relay and the server are forked, which take the mask with them.
    Pinned pinned(state.range(0) != 0, {0});
    if (!pinned.ok()) {
        state.SkipWithError("the processes could not be pinned");
        return;
    }
    int client[2], server[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, client) < 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, server) < 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    pid_t relay = fork();
    if (relay == 0) {
        close(client[0]);
        close(server[1]);
        std::vector<uint8_t> frame;
        while (read_frame(client[1], &frame) && write_all(server[0], frame) && read_frame(server[0], &frame) &&
               write_all(client[1], frame)) {
        }
        _exit(0);
    }
    pid_t echo = fork();
    if (echo == 0) {
        // Only its own end: the relay's ending must be seen as the end of the stream.
        close(client[0]);
        close(client[1]);
        close(server[0]);
        std::vector<uint8_t> frame;
        while (read_frame(server[1], &frame) && write_all(server[1], frame)) {
        }
        _exit(0);
    }
    close(client[1]);
    close(server[0]);
    close(server[1]);

    const Parcel data = request();
    std::vector<uint8_t> out(kHeaderSize);
    const uint32_t header[8] = {1, 1, kEchoCode, 0, 0, 0, uint32_t(data.dataSize()), 0};
    memcpy(out.data(), header, sizeof(header));
    out.insert(out.end(), data.data(), data.data() + data.dataSize());
    std::vector<uint8_t> in;
    for (auto _ : state) {
        // The same work around the bytes as a client of the binder: a parcel made from them.
        Parcel reply;
        if (!write_all(client[0], out) || !read_frame(client[0], &in) ||
            reply.setIpcData(in.data() + kHeaderSize, in.size() - kHeaderSize, nullptr, 0) != OK ||
            !same_bytes(reply, data.data(), data.dataSize())) {
            state.SkipWithError("the relay failed or its reply is not the echo");
            break;
        }
    }
    close(client[0]);
    waitpid(relay, nullptr, 0);
    waitpid(echo, nullptr, 0);
}
BENCHMARK(BM_SocketRelayRoundTrip)->ArgName("pinned")->Arg(0)->Arg(1);

// What `service list` does, in this process: the names, then for each a lookup and the
// descriptor query. Arguments: registered services.
void BM_ServiceList(benchmark::State& state)
{
    if (!binder.grow_to(static_cast<int>(state.range(0)))) {
        state.SkipWithError("the services could not be registered");
        return;
    }
    const String16 descriptor("tavrin.bench.IEcho");
    for (auto _ : state) {
        std::vector<String16> names = binder.sm->listServices();
        bool whole = names.size() == size_t(state.range(0));
        for (const String16& name : names) {
            sp<IBinder> service = binder.sm->checkService(name);
            Parcel data, reply;
            whole = whole && service && service->transact(IBinder::INTERFACE_TRANSACTION, data, &reply) == OK &&
                    reply.readString16() == descriptor;
        }
        if (!whole) {
            state.SkipWithError("the listing is short or a service did not answer with its descriptor");
            break;
        }
    }
    state.counters["services"] = double(state.range(0));
}
BENCHMARK(BM_ServiceList)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // binder_bench --host FIRST COUNT FD: a host of services started by the benchmark itself.
    if (argc == 5 && strcmp(argv[1], "--host") == 0)
        run_host(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    if (!binder.start()) {
        fprintf(stderr, "binder_bench: the service manager and its host could not be started\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (pid_t child : children)
        kill(child, SIGTERM);
    for (pid_t child : children)
        waitpid(child, nullptr, 0);
    rmdir(binder.dir.c_str());
    return 0;
}
