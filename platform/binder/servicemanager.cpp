// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// servicemanager: the process every binder connection goes through. It keeps the registry of
// named services, answers requests to handle 0 and carries transactions and replies between
// processes, turning the objects in them into handles and back.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <vector>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <log/log.h>

#include "service_registry.h"
#include "wire.h"

namespace android {
namespace {

constexpr const char* kTag = "servicemanager";
// A process that stops reading its replies is dropped once this much waits for it.
constexpr size_t kMaxPendingOutput = 8 * wire::kMaxDataSize; /* bytes */

volatile sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

struct Connection {
    int fd = -1;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    bool closing = false;
};

// A transaction forwarded to a server and not yet answered.
struct Pending {
    uint32_t client;
    uint32_t server;
};

class Manager {
public:
    explicit Manager(int listen_fd) : listen_fd_(listen_fd) {}
    int run();

private:
    void accept_connection();
    void read_from(uint32_t id);
    void write_to(uint32_t id);
    void on_frame(uint32_t from, wire::Frame& frame);
    void on_request(uint32_t from, wire::Frame& frame);
    status_t answer(const Parcel& data, uint32_t code, Parcel* reply);
    void forward(uint32_t from, wire::Frame& frame);
    void complete(uint32_t from, wire::Frame& frame);
    status_t translate_in(uint32_t from, wire::Frame& frame);
    void translate_out(uint32_t to, wire::Frame& frame);
    void send(uint32_t to, wire::Frame& frame);
    void reply(uint32_t to, status_t status, const Parcel& parcel);
    void close_connection(uint32_t id);

    int listen_fd_;
    std::map<uint32_t, Connection> connections_;
    std::map<uint32_t, Pending> pending_;
    ServiceRegistry registry_;
    uint32_t next_connection_ = 1;
    uint32_t next_transaction_ = 1;
};

int Manager::run()
{
    sigset_t unblocked;
    sigemptyset(&unblocked);
    while (!stop_requested) {
        std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
        std::vector<uint32_t> ids;
        for (const auto& [id, c] : connections_) {
            fds.push_back({c.fd, short(POLLIN | (c.output.empty() ? 0 : POLLOUT)), 0});
            ids.push_back(id);
        }
        // The stop signals are blocked everywhere but here, so none is lost between checks.
        if (ppoll(fds.data(), fds.size(), nullptr, &unblocked) < 0) {
            if (errno == EINTR)
                continue;
            int ret = -errno;
            __android_log_print(ANDROID_LOG_ERROR, kTag, "poll failed (%s)", strerror(-ret));
            return ret;
        }
        if (fds[0].revents & POLLIN)
            accept_connection();
        for (size_t i = 0; i < ids.size(); i++) {
            if (fds[i + 1].revents & POLLOUT)
                write_to(ids[i]);
            if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))
                read_from(ids[i]);
        }
        std::vector<uint32_t> closing;
        for (const auto& [id, c] : connections_)
            if (c.closing)
                closing.push_back(id);
        for (uint32_t id : closing)
            close_connection(id);
    }
    return 0;
}

void Manager::accept_connection()
{
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        int ret = -errno;
        if (ret != -EAGAIN && ret != -EINTR)
            __android_log_print(ANDROID_LOG_WARN, kTag, "accept failed (%s)", strerror(-ret));
        return;
    }
    connections_[next_connection_++].fd = fd;
}

void Manager::read_from(uint32_t id)
{
    Connection& c = connections_.at(id);
    bool ended = false;
    while (!ended) {
        uint8_t chunk[65536];
        ssize_t got = ::recv(c.fd, chunk, sizeof(chunk), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (got > 0)
            c.input.insert(c.input.end(), chunk, chunk + got);
        else
            ended = true;
    }
    // Frames that arrived before the peer hung up are still served.
    size_t used = 0;
    for (;;) {
        wire::Frame frame;
        size_t consumed;
        status_t ret = wire::decode(c.input.data() + used, c.input.size() - used, &frame, &consumed);
        if (ret == -EAGAIN)
            break;
        if (ret != OK) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "malformed frame from connection %u, closing it", id);
            ended = true;
            break;
        }
        used += consumed;
        on_frame(id, frame);
    }
    c.input.erase(c.input.begin(), c.input.begin() + used);
    if (ended)
        c.closing = true;
}

void Manager::write_to(uint32_t id)
{
    Connection& c = connections_.at(id);
    while (!c.output.empty()) {
        ssize_t sent = ::send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                c.closing = true;
            return;
        }
        c.output.erase(c.output.begin(), c.output.begin() + sent);
    }
}

void Manager::on_frame(uint32_t from, wire::Frame& frame)
{
    if (frame.header.command == wire::kCommandReply)
        complete(from, frame);
    else if (frame.header.target == wire::kManagerHandle)
        on_request(from, frame);
    else
        forward(from, frame);
}

void Manager::on_request(uint32_t from, wire::Frame& frame)
{
    Parcel data, out;
    status_t ret = translate_in(from, frame);
    if (ret == OK)
        ret = data.setIpcData(frame.data.data(), frame.data.size(), frame.objects.data(), frame.objects.size());
    if (ret == OK && frame.header.flags != 0)
        ret = BAD_VALUE;
    if (ret == OK)
        ret = answer(data, frame.header.code, &out);
    if (ret != OK)
        out.freeData();
    reply(from, ret, out);
}

status_t Manager::answer(const Parcel& data, uint32_t code, Parcel* reply)
{
    if (code == IBinder::INTERFACE_TRANSACTION)
        return reply->writeString16(IServiceManager::descriptor());
    if (!data.enforceInterface(IServiceManager::descriptor()))
        return BAD_TYPE;
    String16 name;
    flat_binder_object object;
    switch (code) {
    case IServiceManager::CHECK_SERVICE_TRANSACTION: {
        if (data.readString16(&name) != OK)
            return BAD_VALUE;
        uint32_t handle = registry_.find(name);
        if (handle == 0)
            return reply->writeStrongBinder(nullptr);
        return reply->writeObject({Parcel::kTypeHandle, Parcel::kObjectFlags, handle, 0});
    }
    case IServiceManager::ADD_SERVICE_TRANSACTION:
        if (data.readString16(&name) != OK || data.readObject(&object) != OK ||
            object.type != Parcel::kTypeHandle)
            return BAD_VALUE;
        return registry_.add(name, object.target);
    case IServiceManager::LIST_SERVICES_TRANSACTION:
        reply->writeInt32(static_cast<int32_t>(registry_.entries().size()));
        for (const ServiceRegistry::Entry& e : registry_.entries())
            reply->writeString16(e.name);
        return OK;
    default:
        return UNKNOWN_TRANSACTION;
    }
}

void Manager::forward(uint32_t from, wire::Frame& frame)
{
    const ServiceRegistry::Node* node = registry_.node(frame.header.target);
    status_t ret = frame.header.flags != 0 ? BAD_VALUE : node ? translate_in(from, frame) : DEAD_OBJECT;
    if (ret != OK) {
        reply(from, ret, Parcel());
        return;
    }
    uint32_t id = next_transaction_++;
    pending_[id] = Pending{from, node->owner};
    frame.header.target = node->number;
    frame.header.id = id;
    send(node->owner, frame);
}

void Manager::complete(uint32_t from, wire::Frame& frame)
{
    auto it = pending_.find(frame.header.id);
    // The caller may have gone meanwhile; a reply from anyone but the server is not taken.
    if (it == pending_.end() || it->second.server != from)
        return;
    uint32_t client = it->second.client;
    pending_.erase(it);
    status_t ret = translate_in(from, frame);
    if (ret != OK) {
        reply(client, ret, Parcel());
        return;
    }
    frame.header.command = wire::kCommandReply;
    frame.header.id = 0;
    send(client, frame);
}

status_t Manager::translate_in(uint32_t from, wire::Frame& frame)
{
    for (uint32_t offset : frame.objects) {
        flat_binder_object object;
        memcpy(&object, frame.data.data() + offset, sizeof(object));
        if (object.type == Parcel::kTypeBinder && object.target != 0) {
            object = {Parcel::kTypeHandle, object.flags, registry_.handleFor(from, object.target), 0};
        } else if (object.type == Parcel::kTypeHandle) {
            // A process may pass on only handles it could have been given.
            if (!registry_.node(object.target))
                return BAD_VALUE;
        } else if (object.type != Parcel::kTypeBinder) {
            return BAD_TYPE;
        }
        memcpy(frame.data.data() + offset, &object, sizeof(object));
    }
    return OK;
}

void Manager::translate_out(uint32_t to, wire::Frame& frame)
{
    for (uint32_t offset : frame.objects) {
        flat_binder_object object;
        memcpy(&object, frame.data.data() + offset, sizeof(object));
        const ServiceRegistry::Node* node =
            object.type == Parcel::kTypeHandle ? registry_.node(object.target) : nullptr;
        // An object goes back to its own process as itself, not as a handle.
        if (node && node->owner == to) {
            object = {Parcel::kTypeBinder, object.flags, node->number, 0};
            memcpy(frame.data.data() + offset, &object, sizeof(object));
        }
    }
}

void Manager::send(uint32_t to, wire::Frame& frame)
{
    auto it = connections_.find(to);
    if (it == connections_.end() || it->second.closing)
        return;
    translate_out(to, frame);
    std::vector<uint8_t> bytes = wire::encode(frame);
    Connection& c = it->second;
    c.output.insert(c.output.end(), bytes.begin(), bytes.end());
    if (c.output.size() > kMaxPendingOutput) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "connection %u does not read, closing it", to);
        c.closing = true;
        return;
    }
    write_to(to);
}

void Manager::reply(uint32_t to, status_t status, const Parcel& parcel)
{
    wire::Frame frame;
    frame.header.command = wire::kCommandReply;
    frame.header.status = status;
    frame.data.assign(parcel.data(), parcel.data() + parcel.dataSize());
    frame.objects = parcel.objects();
    send(to, frame);
}

void Manager::close_connection(uint32_t id)
{
    ::close(connections_.at(id).fd);
    connections_.erase(id);
    registry_.dropOwner(id);
    std::vector<uint32_t> orphaned;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.server == id)
            orphaned.push_back(it->second.client);
        it = it->second.server == id || it->second.client == id ? pending_.erase(it) : std::next(it);
    }
    for (uint32_t client : orphaned)
        reply(client, DEAD_OBJECT, Parcel());
}

// Binds the rendezvous socket; a stale socket left by a manager that died is replaced, a
// live one is not.
int listen_at(const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(address.sun_path))
        return -ENAMETOOLONG;
    strcpy(address.sun_path, path);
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
        int ret = -errno;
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

    const char* path = wire::rendezvous_path();
    int fd = listen_at(path);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen on %s (%s)", path, strerror(-fd));
        return 1;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "listening on %s", path);
    int ret = Manager(fd).run();
    ::close(fd);
    ::unlink(path);
    return ret == 0 ? 0 : 1;
}
