// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// servicemanager: the process every binder connection goes through. This is its socket side:
// accepting within the connection limits, and moving bytes as far as the router takes them.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <log/log.h>

#include "router.h"
#include "wire.h"

namespace android {
namespace {

constexpr const char* kTag = "servicemanager";
// While out of descriptors the listening socket is left alone; this long at most, in case a
// descriptor frees elsewhere than in a connection.
constexpr int kAcceptRetry = 1000;   /* ms */
constexpr size_t kChunk = 64 * 1024; /* bytes */

volatile sig_atomic_t stop_requested = 0;

void request_stop(int)
{
    stop_requested = 1;
}

class Manager {
public:
    explicit Manager(int listen_fd) : listen_fd_(listen_fd) {}
    int run();

private:
    void accept_connection();
    void read_from(uint32_t id);
    void write_to(uint32_t id);
    void close_connection(uint32_t id);

    int listen_fd_;
    std::map<uint32_t, int> sockets_;
    Router router_;
    uint32_t next_connection_ = 1;
    bool accept_paused_ = false;
    // Logged once when accepting first fails for want of descriptors, again after a success.
    bool out_of_descriptors_ = false;
};

int Manager::run()
{
    sigset_t unblocked;
    sigemptyset(&unblocked);
    std::vector<pollfd> fds;
    std::vector<uint32_t> ids;
    // Until the next deadline of a peer that stopped mid-frame; -1 while there is none.
    int64_t wait = -1;
    while (!stop_requested) {
        fds.assign(1, {listen_fd_, short(accept_paused_ ? 0 : POLLIN), 0});
        ids.clear();
        for (const auto& [id, fd] : sockets_) {
            size_t pending;
            router_.output(id, &pending);
            short events = short((router_.wanted(id) ? POLLIN : 0) | (pending ? POLLOUT : 0));
            fds.push_back({fd, events, 0});
            ids.push_back(id);
        }
        if (accept_paused_ && (wait < 0 || wait > kAcceptRetry))
            wait = kAcceptRetry;
        timespec timeout{time_t(wait / 1000), long(wait % 1000) * 1000000};
        // The stop signals are blocked everywhere but here, so none is lost between checks.
        int ready = ppoll(fds.data(), fds.size(), wait < 0 ? nullptr : &timeout, &unblocked);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            int ret = -errno;
            __android_log_print(ANDROID_LOG_ERROR, kTag, "poll failed (%s)", strerror(-ret));
            return ret;
        }
        if (accept_paused_ && ready == 0)
            accept_paused_ = false;
        if (fds[0].revents & POLLIN)
            accept_connection();
        for (size_t i = 0; i < ids.size(); i++) {
            short revents = fds[i + 1].revents;
            if (revents & POLLIN)
                read_from(ids[i]);
            else if (revents & (POLLHUP | POLLERR))
                router_.hung_up(ids[i]);
        }
        router_.resume();
        wait = router_.expire([this](uint32_t id) {
            int unread = 0;
            return ::ioctl(sockets_.at(id), FIONREAD, &unread) == 0 && unread > 0;
        });
        // What the frames queued goes out now, not on the next round's poll.
        for (const auto& [id, fd] : sockets_)
            write_to(id);
        for (uint32_t id : router_.connections())
            if (router_.closing(id))
                close_connection(id);
    }
    return 0;
}

void Manager::accept_connection()
{
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        int ret = -errno;
        if (ret == -EMFILE || ret == -ENFILE || ret == -ENOBUFS || ret == -ENOMEM) {
            // The connection stays queued; accepting again at once would only spin.
            if (!out_of_descriptors_)
                __android_log_print(ANDROID_LOG_WARN, kTag, "accept failed (%s), waiting for a connection to close",
                                    strerror(-ret));
            out_of_descriptors_ = true;
            accept_paused_ = true;
        } else if (ret != -EAGAIN && ret != -EINTR && ret != -ECONNABORTED) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "accept failed (%s)", strerror(-ret));
        }
        return;
    }
    out_of_descriptors_ = false;
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) < 0) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "cannot tell who connected (%s)", strerror(errno));
        ::close(fd);
        return;
    }
    uint32_t id = next_connection_++;
    status_t ret = router_.open(id, peer.pid, peer.uid);
    if (ret == OK) {
        try {
            sockets_[id] = fd;
            return;
        } catch (const std::bad_alloc&) {
            router_.close(id);
            ret = -ENOMEM;
        }
    }
    // The peer learns why before the connection closes; it has sent nothing yet, so the
    // refusal is not lost to a reset.
    std::vector<uint8_t> refusal = wire::admission(ret);
    ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

void Manager::read_from(uint32_t id)
{
    int fd = sockets_.at(id);
    uint8_t chunk[kChunk];
    // Only as much as the router takes: the rest waits in the socket and holds the peer back.
    for (size_t want = router_.wanted(id); want > 0; want = router_.wanted(id)) {
        size_t asked = std::min(want, sizeof(chunk));
        ssize_t got = ::recv(fd, chunk, asked, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            router_.hung_up(id);
            return;
        }
        router_.received(id, chunk, static_cast<size_t>(got));
        // A short read emptied the socket: asking again would only return EAGAIN.
        if (static_cast<size_t>(got) < asked)
            return;
    }
}

void Manager::write_to(uint32_t id)
{
    int fd = sockets_.at(id);
    size_t count;
    for (const uint8_t* bytes = router_.output(id, &count); count > 0; bytes = router_.output(id, &count)) {
        ssize_t sent = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0) {
            // A peer that cannot take its frames any more is gone.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                router_.hung_up(id);
            return;
        }
        router_.sent(id, static_cast<size_t>(sent));
    }
}

void Manager::close_connection(uint32_t id)
{
    ::close(sockets_.at(id));
    sockets_.erase(id);
    router_.close(id);
    // A descriptor is free again.
    accept_paused_ = false;
}

// Binds the rendezvous socket; a stale socket left by a manager that died is replaced, a
// live one is not.
int listen_at(const char* path)
{
    sockaddr_un address;
    status_t ret = wire::socket_address(path, &address);
    if (ret != OK)
        return ret;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (probe >= 0)
            ::close(probe);
        if (live) {
            ::close(fd);
            return -EADDRINUSE;
        }
        ::unlink(path);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0 || ::listen(fd, 64) < 0) {
        ret = -errno;
        ::close(fd);
        return ret;
    }
    return fd;
}

} // namespace
} // namespace android

int main()
{
    using namespace android;
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    std::string path;
    status_t ret = wire::rendezvous_path(&path);
    int fd = ret == OK ? listen_at(path.c_str()) : ret;
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen on %s (%s)", path.c_str(), strerror(-fd));
        return 1;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "listening on %s", path.c_str());
    ret = Manager(fd).run();
    ::close(fd);
    ::unlink(path.c_str());
    return ret == 0 ? 0 : 1;
}
