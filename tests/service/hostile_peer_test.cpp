// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The real service manager against local peers that break the rules, each while a
// well-behaved client and service keep working: the well-behaved call answers in time, the
// service stays registered, and the manager's memory and descriptors come back afterwards.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "binder_fixture.h"
#include "monotonic_clock.h"
#include "raw_peer.h"
#include "router.h"
#include "service_registry.h"
#include "wire.h"

namespace tavrin_test {
namespace {

using android::Parcel;
using android::Router;
using android::ServiceRegistry;

// Under qemu every step is slow; these bound the waits, not the manager's speed.
constexpr int kAnswerBound = 5000;    /* ms */
constexpr int kSettleTimeout = 15000; /* ms */
// Memory the manager may keep after a peer is gone: freed heap it does not hand back.
constexpr long kRetainedSlack = 4 * 1024; /* KiB */

struct Usage {
    long rss = 0; /* KiB */
    int fds = 0;
};

// A size the kernel gives in the process's status ("VmRSS", "VmSize"); 0 when it gives none.
long status_kib(pid_t pid, const char* field) /* KiB */
{
    long value = 0;
    const std::string format = std::string(field) + ": %ld kB";
    FILE* status = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    char line[256];
    while (status && fgets(line, sizeof(line), status))
        sscanf(line, format.c_str(), &value);
    if (status)
        fclose(status);
    return value;
}

Usage usage_of(pid_t pid)
{
    Usage u;
    u.rss = status_kib(pid, "VmRSS");
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (dir && readdir(dir))
        u.fds++;
    if (dir)
        closedir(dir);
    u.fds -= 2; // "." and ".."
    return u;
}

// Clock ticks of processor time the process has used.
long cpu_ticks(pid_t pid)
{
    FILE* stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    long utime = 0, stime = 0;
    if (stat) {
        // The name in parentheses may hold blanks: skip past its closing one.
        char text[1024] = {};
        size_t got = fread(text, 1, sizeof(text) - 1, stat);
        fclose(stat);
        const char* after = strrchr(text, ')');
        if (got && after)
            sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime);
    }
    return utime + stime;
}

size_t count_of(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

Parcel echo_request(int32_t value)
{
    Parcel p;
    p.writeInterfaceToken(android::String16("tavrin.test.IEcho"));
    p.writeInt32(value);
    return p;
}

// What the fixture lends a hostile peer's arena: the tool, the manager's log, and hosts.
struct Stage {
    std::function<ProcessResult(const std::vector<std::string>&)> tool;
    std::function<const std::string&()> log;
    std::function<Child&(const std::vector<HostedService>&)> host;
    std::function<void(Child&)> stop_host;
};

// What a hostile peer is given: the manager to attack, and the well-behaved side to check.
class Arena {
public:
    Arena(Stage stage, pid_t manager, const std::string& rendezvous)
        : stage_(std::move(stage)), manager_(manager), rendezvous_(rendezvous), good_(rendezvous)
    {
        foo_ = good_.check_service("foo");
    }

    const std::string& rendezvous() const { return rendezvous_; }
    pid_t manager() const { return manager_; }
    const std::string& log() { return stage_.log(); }
    Usage usage() const { return usage_of(manager_); }
    ProcessResult tool(const std::vector<std::string>& args) { return stage_.tool(args); }
    Child& host(const std::vector<HostedService>& services) { return stage_.host(services); }
    void stop_host(Child& host) { stage_.stop_host(host); }
    Usage baseline;

    // A call of the well-behaved client to the echo service on its long-lived connection:
    // its status, 1 when no reply came in time, or -1 when the reply was not the echo.
    int32_t call_echo(const Parcel& request, int timeout_ms = kAnswerBound)
    {
        RawFrame reply;
        int32_t ret = good_.transact(foo_, 1, request, &reply, timeout_ms);
        bool echoed = reply.data == std::vector<uint8_t>(request.data(), request.data() + request.dataSize());
        return ret != 0 || echoed ? ret : -1;
    }

    // The well-behaved client on its long-lived connection calls the echo service, and, when
    // a new connection can be had, the service tool does too.
    void expect_well_behaved(bool new_client = true)
    {
        ASSERT_NE(foo_, 0u) << "the well-behaved client has no handle for the service";
        EXPECT_EQ(call_echo(echo_request(7)), 0);
        if (!new_client)
            return;
        ProcessResult r = tool({"call", "foo", "1", "i32", "7"});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(" 00000007 "), std::string::npos) << r.out;
    }

private:
    Stage stage_;
    pid_t manager_;
    std::string rendezvous_;
    RawPeer good_;
    uint32_t foo_ = 0;
};

// Frames the manager cannot take: the peer is cut off, the frame's bytes never half-read.
void malformed_frames(Arena& arena)
{
    struct Bad {
        const char* name;
        uint32_t words[8];
    };
    const Bad bad[] = {
        {"no such command", {99, 0, 1, 0, 0, 0, 0, 0}},
        {"larger than any parcel", {1, 0, 1, 0, 0, 0, uint32_t(android::wire::kMaxDataSize) + 4, 0}},
        {"an object that does not fit its data", {1, 0, 1, 0, 0, 0, 4, 1}},
        {"objects past the bound", {1, 0, 1, 0, 0, 0, 0, uint32_t(android::wire::kMaxObjectsPerFrame) + 1}},
    };
    for (const Bad& b : bad) {
        RawPeer peer(arena.rendezvous());
        std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(b.words),
                                   reinterpret_cast<const uint8_t*>(b.words) + sizeof(b.words));
        bytes.resize(bytes.size() + 16);
        peer.send_bytes(bytes);
        EXPECT_TRUE(peer.closed_by_manager()) << b.name;
    }
    arena.expect_well_behaved();
}

// Binder objects by the thousand: a frame at the per-frame bound is carried, the nodes of one
// connection are kept up to their bound, and one object more cuts that peer off.
void object_flood(Arena& arena)
{
    constexpr uint32_t kPerFrame = android::wire::kMaxObjectsPerFrame;
    RawPeer peer(arena.rendezvous());
    uint32_t foo = peer.check_service("foo");
    ASSERT_NE(foo, 0u);
    uint32_t number = 1;
    for (size_t frame = 0; frame < ServiceRegistry::kMaxNodesPerConnection / kPerFrame; frame++) {
        Parcel objects;
        for (uint32_t i = 0; i < kPerFrame; i++)
            objects.writeObject(own_object(number++));
        RawFrame reply;
        ASSERT_EQ(peer.transact(foo, 1, objects, &reply), 0) << "frame " << frame;
        // Echoed back, every object comes home as itself.
        ASSERT_EQ(reply.objects.size(), kPerFrame);
        uint32_t last[4];
        memcpy(last, reply.data.data() + reply.objects.back(), sizeof(last));
        EXPECT_EQ(last[0], Parcel::kTypeBinder);
        EXPECT_EQ(last[2], number - 1);
    }
    arena.expect_well_behaved();
    Parcel one_more;
    one_more.writeObject(own_object(number));
    peer.send_frame(kRawTransaction, foo, 1, one_more);
    EXPECT_TRUE(peer.closed_by_manager());
    EXPECT_NE(arena.log().find("holds too many objects, closing it"), std::string::npos);
}

// Transactions of a megabyte sent without reading a reply: the sender is held back, the
// service it floods is not blamed for it.
void replies_not_read(Arena& arena)
{
    RawPeer peer(arena.rendezvous());
    uint32_t foo = peer.check_service("foo");
    ASSERT_NE(foo, 0u);
    Parcel big;
    std::vector<uint8_t> filler(android::wire::kMaxDataSize - 64, 0x5a);
    big.setIpcData(filler.data(), filler.size(), nullptr, 0);
    std::vector<uint8_t> frame = raw_frame_bytes(kRawTransaction, foo, 1, big);
    size_t frames_sent = 0;
    for (int i = 0; i < 40; i++) {
        if (peer.send_bytes(frame, 300) != frame.size())
            break;
        frames_sent++;
    }
    EXPECT_LT(frames_sent, 40u) << "the manager took every frame of a peer that reads nothing";
    arena.expect_well_behaved();
    Usage during = arena.usage();
    EXPECT_LT(during.rss - arena.baseline.rss, 24 * 1024) << "KiB held for one peer";
    EXPECT_EQ(arena.log().find("closing"), std::string::npos) << arena.log();
}

// Connections that each start a frame of a megabyte and never finish it: past the
// per-process bound they are refused, and what the rest hold stays bounded.
void unfinished_frames(Arena& arena)
{
    constexpr size_t kPeers = 40;
    std::vector<std::unique_ptr<RawPeer>> peers;
    const uint32_t header[8] = {kRawTransaction, 0, 1, 0, 0, 0, uint32_t(android::wire::kMaxDataSize), 0};
    std::vector<uint8_t> almost(reinterpret_cast<const uint8_t*>(header),
                                reinterpret_cast<const uint8_t*>(header) + sizeof(header));
    almost.resize(almost.size() + android::wire::kMaxDataSize - 1, 0);
    for (size_t i = 0; i < kPeers; i++) {
        peers.push_back(std::make_unique<RawPeer>(arena.rendezvous()));
        peers.back()->send_bytes(almost, 1000);
    }
    size_t refused = 0;
    for (auto& peer : peers)
        refused += peer->closed_by_manager(200);
    // The well-behaved client's connection counts for this process too.
    EXPECT_EQ(refused, kPeers - (Router::kMaxConnectionsPerProcess - 1));
    arena.expect_well_behaved();
    Usage during = arena.usage();
    EXPECT_LT(during.rss - arena.baseline.rss, long(Router::kMaxConnectionsPerProcess + 8) * 1024)
        << "KiB held for unfinished frames";
}

// Out of descriptors: the manager stops accepting instead of spinning, says so once, keeps
// serving the connections it has, and accepts again once a descriptor is free.
void out_of_descriptors(Arena& arena)
{
    rlimit original;
    ASSERT_EQ(prlimit(arena.manager(), RLIMIT_NOFILE, nullptr, &original), 0);
    rlimit tight = original;
    tight.rlim_cur = rlim_t(arena.usage().fds) + 3;
    ASSERT_EQ(prlimit(arena.manager(), RLIMIT_NOFILE, &tight, nullptr), 0);
    {
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < 8; i++)
            peers.push_back(std::make_unique<RawPeer>(arena.rendezvous()));
        // Long enough for the manager to look again after its pause.
        usleep(1500 * 1000);
        long before = cpu_ticks(arena.manager());
        usleep(1000 * 1000);
        long used = cpu_ticks(arena.manager()) - before;
        EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "clock ticks in one second while out of descriptors";
        EXPECT_EQ(count_of(arena.log(), "accept failed (Too many open files)"), 1u) << arena.log();
        arena.expect_well_behaved(false);
    }
    // The limit stays tight: new connections are served once these are closed.
    arena.expect_well_behaved();
    prlimit(arena.manager(), RLIMIT_NOFILE, &original, nullptr);
}

// A name another live process registered cannot be taken over; a name of one's own goes
// with its process.
void name_hijack(Arena& arena)
{
    RawPeer intruder(arena.rendezvous());
    EXPECT_EQ(intruder.add_service("foo", own_object(1)), -EPERM);
    EXPECT_EQ(intruder.add_service("intruder.own", own_object(1)), 0);
    arena.expect_well_behaved();
}

// Handles belong to the connection they were given to: counting through them reaches
// neither a service nor a callback object another process passed inside a transaction.
void handle_enumeration(Arena& arena)
{
    RawPeer owner(arena.rendezvous());
    uint32_t foo = owner.check_service("foo");
    ASSERT_NE(foo, 0u);
    Parcel callback;
    callback.writeObject(own_object(7));
    ASSERT_EQ(owner.transact(foo, 1, callback), 0);

    RawPeer prober(arena.rendezvous());
    for (uint32_t handle = 1; handle <= 40; handle++) {
        EXPECT_EQ(prober.transact(handle, 1, Parcel()), android::DEAD_OBJECT) << "handle " << handle;
        EXPECT_EQ(prober.add_service("stolen", handle_object(handle)), android::BAD_VALUE) << "handle " << handle;
    }
    EXPECT_TRUE(owner.quiet(200)) << "a transaction reached the callback's owner";
    arena.expect_well_behaved();
}

// Objects from several peers become handles of the service up to its bound; an object past
// it fails the sender's transaction, and neither the service nor the sender is cut off.
void handle_flood(Arena& arena)
{
    constexpr uint32_t kPerFrame = android::wire::kMaxObjectsPerFrame;
    // Each peer may own only so many objects: the service's handles come from several.
    constexpr size_t kPerPeer = ServiceRegistry::kMaxNodesPerConnection;
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (size_t given = 0; given < ServiceRegistry::kMaxHandlesPerConnection; given += kPerPeer) {
        peers.push_back(std::make_unique<RawPeer>(arena.rendezvous()));
        RawPeer& peer = *peers.back();
        uint32_t foo = peer.check_service("foo");
        ASSERT_NE(foo, 0u);
        for (uint32_t number = 1; number <= kPerPeer;) {
            Parcel objects;
            for (uint32_t i = 0; i < kPerFrame; i++)
                objects.writeObject(own_object(number++));
            ASSERT_EQ(peer.transact(foo, 1, objects), 0) << "handles given " << given + number - 1;
        }
    }
    arena.expect_well_behaved();
    RawPeer sender(arena.rendezvous());
    uint32_t foo = sender.check_service("foo");
    ASSERT_NE(foo, 0u);
    Parcel one_more;
    one_more.writeObject(own_object(1));
    EXPECT_EQ(sender.transact(foo, 1, one_more), -ENOSPC);
    EXPECT_TRUE(sender.quiet(200)) << "more than the one reply";
    EXPECT_EQ(sender.transact(foo, 1, echo_request(7)), 0) << "the sender was cut off";
    EXPECT_EQ(arena.log().find("closing"), std::string::npos) << arena.log();
    arena.expect_well_behaved();
}

// Registers each name for the peer's object 1, all sent at once and answered in order (a
// round trip each is slow under emulation): the statuses, 1 for each reply that did not come.
std::vector<int32_t> add_all(RawPeer& peer, const std::vector<android::String16>& names)
{
    std::vector<uint8_t> requests;
    for (const android::String16& name : names) {
        Parcel data;
        data.writeInterfaceToken(android::IServiceManager::descriptor());
        data.writeString16(name);
        data.writeObject(own_object(1));
        std::vector<uint8_t> one =
            raw_frame_bytes(kRawTransaction, 0, android::IServiceManager::ADD_SERVICE_TRANSACTION, data);
        requests.insert(requests.end(), one.begin(), one.end());
    }
    std::vector<int32_t> statuses(names.size(), 1);
    if (peer.send_bytes(requests) != requests.size())
        return statuses;
    for (int32_t& status : statuses) {
        RawFrame reply;
        if (!peer.receive(&reply) || reply.words[0] != kRawReply)
            break;
        status = int32_t(reply.words[4]);
    }
    return statuses;
}

android::String16 name16(const std::string& name)
{
    return android::String16(name.c_str());
}

// Names of one connection up to their bound, all for one object of its own: the name past it
// is refused, one of its names may still be registered again, and the connection stays.
void name_flood(Arena& arena)
{
    constexpr size_t kNames = ServiceRegistry::kMaxNamesPerConnection;
    std::vector<android::String16> names;
    for (size_t i = 0; i <= kNames; i++)
        names.push_back(name16("flood." + std::to_string(i)));
    RawPeer peer(arena.rendezvous());
    std::vector<int32_t> statuses = add_all(peer, names);
    for (size_t i = 0; i <= kNames; i++)
        ASSERT_EQ(statuses[i], i < kNames ? 0 : -ENOSPC) << "name " << i;
    EXPECT_EQ(peer.add_service("flood.0", own_object(1)), 0);
    RawPeer other(arena.rendezvous());
    EXPECT_NE(other.check_service("flood." + std::to_string(kNames - 1)), 0u);
    EXPECT_EQ(other.check_service("flood." + std::to_string(kNames)), 0u);
    EXPECT_EQ(arena.log().find("closing"), std::string::npos) << arena.log();
    arena.expect_well_behaved();
}

// Long names: one past the length bound is refused, as is the longest a frame can carry;
// names at the bound fill a connection's bytes of names, then its process's over several
// connections, each refused past its bound and none of them cut off.
void long_names(Arena& arena)
{
    constexpr size_t kLength = ServiceRegistry::kMaxNameLength;
    constexpr size_t kPerConnection = ServiceRegistry::kMaxNameBytesPerConnection / (kLength * sizeof(char16_t));
    constexpr size_t kConnections =
        ServiceRegistry::kMaxNameBytesPerProcess / ServiceRegistry::kMaxNameBytesPerConnection;
    std::vector<std::unique_ptr<RawPeer>> peers;
    peers.push_back(std::make_unique<RawPeer>(arena.rendezvous()));
    EXPECT_EQ(add_all(*peers[0], {name16(std::string(kLength + 1, 'x'))})[0], android::BAD_VALUE);
    const size_t longest = (android::wire::kMaxDataSize - 256) / sizeof(char16_t);
    EXPECT_EQ(add_all(*peers[0], {name16(std::string(longest, 'y'))})[0], android::BAD_VALUE);
    for (size_t c = 0; c <= kConnections; c++) {
        if (c > 0)
            peers.push_back(std::make_unique<RawPeer>(arena.rendezvous()));
        std::vector<android::String16> names;
        for (size_t i = 0; i <= kPerConnection; i++) {
            std::string name = std::to_string(c) + "." + std::to_string(i) + ".";
            names.push_back(name16(name + std::string(kLength - name.size(), 'n')));
        }
        std::vector<int32_t> statuses = add_all(*peers.back(), names);
        for (size_t i = 0; i <= kPerConnection; i++) {
            // The process's bound is reached when the connection before the last one is full.
            int32_t expected = c == kConnections || i == kPerConnection ? -ENOSPC : 0;
            ASSERT_EQ(statuses[i], expected) << "connection " << c << ", name " << i;
        }
    }
    EXPECT_EQ(arena.log().find("closing"), std::string::npos) << arena.log();
    arena.expect_well_behaved();
}

// Two services that call each other back from inside the call they serve: a chain of 64
// returns; when its outer caller is killed in the middle of one, both services go on
// serving, each other's calls included.
void nested_callbacks(Arena& arena)
{
    Child& ping = arena.host({{"bounce", "ping", "tavrin.test.IBounce"}});
    Child& pong = arena.host({{"bounce", "pong", "tavrin.test.IBounce"}});
    auto chain = [](const char* from, const char* to, int depth, int pause) {
        return std::vector<std::string>{
            "call", from, "1", "i32", std::to_string(depth), "s16", to, "i32", std::to_string(pause)};
    };
    auto answer_of = [](int32_t value) {
        char word[16];
        snprintf(word, sizeof(word), " %08x ", unsigned(value));
        return std::string(word);
    };
    ProcessResult full = arena.tool(chain("ping", "pong", 64, 0));
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_NE(full.out.find(answer_of(64)), std::string::npos) << full.out;

    // An even depth ends in ping, which pauses there while the caller is killed.
    Child caller;
    std::vector<std::string> argv = target_command(build_path("system/bin/service"));
    std::vector<std::string> args = chain("ping", "pong", 64, 500);
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.set_env = {"TAVRIN_BINDER_PATH=" + arena.rendezvous()};
    ASSERT_TRUE(caller.start(argv, options));
    ASSERT_TRUE(ping.wait_for_output("bottom", kSettleTimeout));
    caller.send_signal(SIGKILL);
    caller.wait();

    for (const auto& [from, to] : {std::pair<const char*, const char*>{"ping", "pong"}, {"pong", "ping"}}) {
        ProcessResult after = arena.tool(chain(from, to, 9, 0));
        EXPECT_EQ(after.status, 0) << from << ": " << after.err;
        EXPECT_NE(after.out.find(answer_of(9)), std::string::npos) << from << ": " << after.out;
    }
    arena.expect_well_behaved();
    arena.stop_host(pong);
    arena.stop_host(ping);
}

// Sends as much of `bytes` on each connection as the manager reads, round after round,
// until three rounds in a row, 50 ms apart, take nothing more.
void send_while_read(const std::vector<std::unique_ptr<RawPeer>>& peers, const std::vector<uint8_t>& bytes)
{
    std::vector<size_t> sent(peers.size(), 0);
    for (int idle = 0; idle < 3;) {
        bool progress = false;
        for (size_t i = 0; i < peers.size(); i++) {
            ssize_t n = sent[i] < bytes.size() ? send(peers[i]->fd(), bytes.data() + sent[i], bytes.size() - sent[i],
                                                      MSG_DONTWAIT | MSG_NOSIGNAL)
                                               : 0;
            if (n > 0) {
                sent[i] += size_t(n);
                progress = true;
            }
        }
        idle = progress ? 0 : idle + 1;
        usleep(50 * 1000);
    }
}

// Processes forked to hold connections: each opens `per_process` connections as `uid`, sends
// `bytes` on those admitted as far as the manager reads, reports how many were admitted, and
// waits to be killed.
class ForkedPeers {
public:
    ForkedPeers(const std::string& rendezvous, int processes, int per_process, const std::vector<uint8_t>& bytes,
                uid_t uid)
    {
        std::vector<int> reports;
        for (int p = 0; p < processes; p++) {
            int report[2];
            if (pipe(report) < 0)
                break;
            pid_t child = fork();
            if (child == 0) {
                close(report[0]);
                if (uid != geteuid() && (setgid(uid) < 0 || setuid(uid) < 0))
                    _exit(1);
                std::vector<std::unique_ptr<RawPeer>> admitted;
                for (int i = 0; i < per_process; i++) {
                    auto peer = std::make_unique<RawPeer>(rendezvous);
                    if (peer->admission() == 0)
                        admitted.push_back(std::move(peer));
                }
                send_while_read(admitted, bytes);
                int32_t count = int32_t(admitted.size());
                if (write(report[1], &count, sizeof(count)) != sizeof(count))
                    _exit(1);
                pause();
                _exit(0);
            }
            close(report[1]);
            if (child < 0) {
                close(report[0]);
                break;
            }
            children_.push_back(child);
            reports.push_back(report[0]);
        }
        for (int fd : reports) {
            int32_t count = 0;
            if (read(fd, &count, sizeof(count)) == sizeof(count))
                admitted_ += count;
            close(fd);
        }
    }
    ~ForkedPeers() { stop(); }

    int admitted() const { return admitted_; }
    void stop()
    {
        for (pid_t child : children_)
            kill(child, SIGKILL);
        for (pid_t child : children_)
            waitpid(child, nullptr, 0);
        children_.clear();
    }

private:
    std::vector<pid_t> children_;
    int admitted_ = 0;
};

// Another user, where the test may act as one: the socket's folder and the socket are
// opened to it for the while.
class OtherUser {
public:
    explicit OtherUser(const std::string& rendezvous) : folder_(rendezvous.substr(0, rendezvous.rfind('/')))
    {
        if (geteuid() != 0)
            return;
        uid = 65534;
        chmod(folder_.c_str(), 0711);
        chmod(rendezvous.c_str(), 0777);
    }
    ~OtherUser() { chmod(folder_.c_str(), 0700); }
    uid_t uid = geteuid();

private:
    std::string folder_;
};

// Five processes of sixteen connections each start the largest frame and leave it a byte
// short. Their user's share of the input budget holds them back, and a large call of another
// user is read meanwhile; the deadline cuts them off, with a line each.
void stalled_frames(Arena& arena)
{
    const uint32_t header[8] = {kRawTransaction, 0, 1, 0, 0, 0, uint32_t(android::wire::kMaxDataSize), 0};
    std::vector<uint8_t> almost(reinterpret_cast<const uint8_t*>(header),
                                reinterpret_cast<const uint8_t*>(header) + sizeof(header));
    almost.resize(almost.size() + android::wire::kMaxDataSize - 1, 0);
    OtherUser flooder(arena.rendezvous());
    const bool apart = flooder.uid != geteuid();
    ForkedPeers peers(arena.rendezvous(), 5, int(Router::kMaxConnectionsPerProcess), almost, flooder.uid);
    ASSERT_GT(peers.admitted(), 0);

    // Only a privileged test can be another user; one of the flooders' own user would wait
    // with them for the deadline, and might meet its own.
    if (apart) {
        std::vector<uint8_t> filler(200 * 1024, 0x5a);
        Parcel big;
        big.setIpcData(filler.data(), filler.size(), nullptr, 0);
        long long start = now_ms();
        EXPECT_EQ(arena.call_echo(big), 0);
        EXPECT_LT(now_ms() - start, Router::kFrameDeadline / 2) << "ms a large call waited behind another user";
    }
    arena.expect_well_behaved(apart);

    // Those read to the share are cut off first, each at its own deadline; the others are read
    // after them. The log keeps growing meanwhile: its counts are taken from one reading.
    const std::string cut = "stopped in the middle of a frame, closing it";
    const size_t share = Router::kInputPerUser / almost.size();
    std::string log = arena.log();
    for (long long deadline = now_ms() + Router::kFrameDeadline + kSettleTimeout;
         count_of(log, cut) < share && now_ms() < deadline; log = arena.log())
        usleep(100 * 1000);
    EXPECT_GE(count_of(log, cut), share) << log;
    EXPECT_EQ(count_of(log, "closing"), count_of(log, cut)) << log;
    peers.stop();
    arena.expect_well_behaved();
}

// A user holding its share of all connections: the next connection of that user is told it
// was refused, and the tool says there is no manager, with that status, where an empty
// manager would have been reported before.
void connections_refused(Arena& arena)
{
    ForkedPeers peers(arena.rendezvous(), int(Router::kMaxConnectionsPerUser / Router::kMaxConnectionsPerProcess),
                      int(Router::kMaxConnectionsPerProcess), {}, geteuid());
    // The well-behaved client and the service's host are of this user too.
    EXPECT_EQ(peers.admitted(), int(Router::kMaxConnectionsPerUser) - 2);
    EXPECT_EQ(RawPeer(arena.rendezvous()).admission(), -EMFILE) << "the refusal was not told";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"check", "foo"}}) {
        ProcessResult r = arena.tool(args);
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, "service: Unable to get default service manager!\n") << args[0];
        EXPECT_EQ(r.status, 20) << args[0];
    }
    EXPECT_NE(arena.log().find("too many connections from user " + std::to_string(geteuid())), std::string::npos)
        << arena.log();
    arena.expect_well_behaved(false);
    peers.stop();
}

// Out of memory: with its address space held to a little more than it has, the manager
// cuts off the sender of a frame it cannot take in, then of one it cannot handle, and goes on
// serving.
void out_of_memory(Arena& arena)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reports a failed allocation instead of throwing it";
#endif
    if (target_command("x").size() > 1)
        GTEST_SKIP() << "under the emulator the address space limit is the emulator's";
    rlimit original;
    ASSERT_EQ(prlimit(arena.manager(), RLIMIT_AS, nullptr, &original), 0);
    Parcel big;
    std::vector<uint8_t> filler(android::wire::kMaxDataSize - 64, 0x5a);
    big.setIpcData(filler.data(), filler.size(), nullptr, 0);
    // Room for none of the frame, then for the frame's input but not for a copy of it.
    const struct {
        long slack; /* KiB */
        const char* line;
    } cases[] = {{512, "no memory for the input of connection"}, {1536, "no memory for a frame of connection"}};
    for (const auto& c : cases) {
        const long size = status_kib(arena.manager(), "VmSize");
        ASSERT_GT(size, 0);
        rlimit tight = original;
        tight.rlim_cur = rlim_t(size + c.slack) * 1024;
        ASSERT_EQ(prlimit(arena.manager(), RLIMIT_AS, &tight, nullptr), 0);
        {
            RawPeer peer(arena.rendezvous());
            uint32_t foo = peer.check_service("foo");
            peer.send_frame(kRawTransaction, foo, 1, big);
            EXPECT_TRUE(peer.closed_by_manager()) << c.line;
            EXPECT_NE(arena.log().find(c.line), std::string::npos) << arena.log();
            arena.expect_well_behaved(false);
        }
        ASSERT_EQ(prlimit(arena.manager(), RLIMIT_AS, &original, nullptr), 0);
    }
    arena.expect_well_behaved();
}

struct HostileCase {
    const char* name;
    void (*run)(Arena&);
    // Run once before the baseline is taken: its peers leave the manager's allocator with many
    // freed small blocks, which it keeps for reuse rather than hands back, so only what a
    // second run leaves behind shows whether the manager kept anything.
    bool warm_up = false;
};

const HostileCase kHostileCases[] = {
    {"MalformedFrames", malformed_frames},
    {"ObjectFlood", object_flood},
    {"RepliesNotRead", replies_not_read},
    {"UnfinishedFrames", unfinished_frames},
    {"OutOfDescriptors", out_of_descriptors},
    {"NameHijack", name_hijack},
    {"HandleEnumeration", handle_enumeration},
    {"HandleFlood", handle_flood, true},
    {"NameFlood", name_flood, true},
    {"LongNames", long_names, true},
    {"NestedCallbacks", nested_callbacks},
    {"StalledFrames", stalled_frames},
    {"ConnectionsRefused", connections_refused},
    {"OutOfMemory", out_of_memory},
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceManagerHostilePeer : public BinderFixture, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(ServiceManagerHostilePeer, OthersKeepWorking)
{
    start_manager();
    start_host({{"echo", "foo", "tavrin.test.IEcho"}});
    Stage stage{[this](const std::vector<std::string>& args) { return run_tool(args); },
                [this]() -> const std::string& { return manager_log(); },
                [this](const std::vector<HostedService>& services) -> Child& { return start_host(services); },
                [this](Child& host) { stop_host(host); }};
    Arena arena(std::move(stage), manager_pid(), rendezvous_);
    arena.expect_well_behaved();
    // The tool's connection closes a moment after the tool has ended.
    arena.baseline = arena.usage();
    for (int waited = 0; waited < kSettleTimeout; waited += 200) {
        usleep(200 * 1000);
        Usage now = arena.usage();
        if (now.fds == arena.baseline.fds)
            break;
        arena.baseline = now;
    }
    if (GetParam().warm_up) {
        GetParam().run(arena);
        // Its peers are closed a moment after they have gone.
        for (int waited = 0; waited < kSettleTimeout && arena.usage().fds > arena.baseline.fds; waited += 100)
            usleep(100 * 1000);
        arena.baseline = arena.usage();
    }

    GetParam().run(arena);

    // Everything the hostile peer made the manager hold is given back once it has gone (a
    // descriptor fewer is a tool's connection that was still closing at the start).
    Usage after = arena.usage();
    for (int waited = 0; waited < kSettleTimeout; waited += 100) {
        if (after.fds <= arena.baseline.fds && after.rss - arena.baseline.rss <= kRetainedSlack)
            break;
        usleep(100 * 1000);
        after = arena.usage();
    }
    EXPECT_LE(after.fds, arena.baseline.fds);
    EXPECT_LE(after.rss - arena.baseline.rss, kRetainedSlack) << "KiB kept after the peer left";
    EXPECT_EQ(run_tool({"list"}).out, "Found 1 services:\n0\tfoo: [tavrin.test.IEcho]\n");
    arena.expect_well_behaved();
}

INSTANTIATE_TEST_SUITE_P(Manager, ServiceManagerHostilePeer, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrin_test
