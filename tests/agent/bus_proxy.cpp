// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The relay that holds back one call of its client.
#include "bus_proxy.h"

#include <byteswap.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

namespace tavrin_test {

namespace {

// Runs one thread that carries bytes between one client and the bus, cutting the client's side
// into D-Bus messages so that a chosen call can be stopped before the bus sees it. Bytes from the
// bus pass untouched at all times. start() must succeed before the thread exists; after that the
// caller's methods and the thread meet only through flags under the mutex, and a byte in the wake
// pipe brings the thread out of poll() to look at them.
constexpr char kSocketFile[] = "/bus";
constexpr char kAuthEnd[] = "BEGIN\r\n";
constexpr size_t kFixedHeader = 16; /* bytes */
constexpr unsigned char kMemberField = 3;

size_t aligned(size_t offset, size_t to)
{
    // Rounds up to a multiple of `to`: aligned(125, 8) is 132 / 8 * 8 = 128, and aligned(128, 8)
    // stays 128.
    return (offset + to - 1) / to * to;
}

// One message at the front of a stream: its length, serial, member and where its body begins.
struct Frame {
    size_t size = 0;
    dbus_uint32_t serial = 0;
    std::string member;
    size_t body = 0;
};

// Reads numbers and text at offsets counted from the message's start. It keeps a reference to the
// bytes, so it must not outlive the string or be used after the string's front is erased.
class Reader {
public:
    Reader(const std::string& bytes, size_t start) : bytes_(bytes), start_(start), swap_(bytes[start] == 'B') {}

    dbus_uint32_t u32(size_t at) const
    {
        dbus_uint32_t value;
        // Copied out because the message may start at any address in the string, where a direct
        // 32-bit load could be misaligned.
        memcpy(&value, bytes_.data() + start_ + at, sizeof(value));
        return swap_ ? bswap_32(value) : value;
    }
    unsigned char byte(size_t at) const { return static_cast<unsigned char>(bytes_[start_ + at]); }
    std::string text(size_t at, size_t length) const { return bytes_.substr(start_ + at, length); }

private:
    const std::string& bytes_;
    size_t start_;
    bool swap_;
};

// False while the message at `start` has not arrived whole.
bool frame_at(const std::string& bytes, size_t start, Frame* frame)
{
    if (bytes.size() - start < kFixedHeader)
        return false;
    Reader in(bytes, start);
    size_t fields_end = kFixedHeader + in.u32(12);
    // The body starts on an 8-byte boundary, and that padding counts in the size. With 109 bytes
    // of fields and a body of 10, the fields end at 125, the body begins at 128 and the size is
    // 138.
    frame->body = aligned(fields_end, 8);
    frame->size = frame->body + in.u32(4);
    frame->serial = in.u32(8);
    if (bytes.size() - start < frame->size)
        return false;
    // Header fields: (code, variant) structures, each on an 8-byte boundary.
    for (size_t at = kFixedHeader; (at = aligned(at, 8)) < fields_end;) {
        unsigned char code = in.byte(at);
        std::string signature = in.text(at + 2, in.byte(at + 1));
        // Steps over the code, the signature's length byte, its text and its closing NUL; for "s"
        // that is 4 bytes.
        at += 2 + signature.size() + 1;
        if (signature == "s" || signature == "o") {
            at = aligned(at, 4);
            dbus_uint32_t length = in.u32(at);
            if (code == kMemberField)
                frame->member = in.text(at + 4, length);
            // The length leaves out the closing NUL, hence the extra 1.
            at += 4 + length + 1;
        } else if (signature == "u") {
            at = aligned(at, 4) + 4;
        } else if (signature == "g") {
            at += 1 + in.byte(at) + 1;
        } else {
            break; // no field the relay needs comes after one it does not know
        }
    }
    return true;
}

bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The bus's first message after its authentication lines answers the client's Hello: its one
// string argument is the client's unique name. "" until it has arrived.
std::string unique_name_in(const std::string& head)
{
    size_t at = 0;
    // The bus's authentication answers begin with a capital, while a little-endian message begins
    // with a lowercase 'l', which ends the loop.
    while (at < head.size() && isupper(static_cast<unsigned char>(head[at]))) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos)
            return "";
        at = end + 2;
    }
    Frame hello;
    if (at >= head.size() || !frame_at(head, at, &hello) || hello.size < hello.body + 4)
        return "";
    return Reader(head, at).text(hello.body + 4, Reader(head, at).u32(hello.body));
}

} // namespace

BusProxy::~BusProxy()
{
    // The thread is joined before any descriptor is closed, since it may still be polling them.
    // After a failed start() there is no thread, and only what was opened is cleaned up.
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        write_all(wake_[1], "x", 1);
        thread_.join();
    }
    for (int fd : {listener_, client_, bus_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
    if (!dir_.empty()) {
        unlink(socket_path_.c_str());
        rmdir(dir_.c_str());
    }
}

bool BusProxy::start(const std::string& bus_address)
{
    const std::string prefix = "unix:path=";
    if (bus_address.compare(0, prefix.size(), prefix) != 0)
        return false;
    char dir[] = "/tmp/tavrin-proxy-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    dir_ = dir;
    socket_path_ = dir_ + kSocketFile;

    sockaddr_un listen_at{};
    sockaddr_un bus_at{};
    listen_at.sun_family = bus_at.sun_family = AF_UNIX;
    std::string bus_path = bus_address.substr(prefix.size());
    // An equal length is refused too: strcpy below also needs room for the closing NUL.
    if (socket_path_.size() >= sizeof(listen_at.sun_path) || bus_path.size() >= sizeof(bus_at.sun_path))
        return false;
    strcpy(listen_at.sun_path, socket_path_.c_str());
    strcpy(bus_at.sun_path, bus_path.c_str());

    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bus_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || bus_ < 0 || pipe2(wake_, O_CLOEXEC) != 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&listen_at), sizeof(listen_at)) != 0 || listen(listener_, 1) != 0 ||
        connect(bus_, reinterpret_cast<sockaddr*>(&bus_at), sizeof(bus_at)) != 0)
        return false;
    thread_ = std::thread(&BusProxy::relay, this);
    return true;
}

void BusProxy::hold(const std::string& member)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hold_member_ = member;
}

bool BusProxy::wait_held(int timeout_ms, dbus_uint32_t* serial, std::string* client_name)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return held_; }))
        return false;
    *serial = held_serial_;
    *client_name = client_name_;
    return true;
}

void BusProxy::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the wake byte is written, so the thread finds it when it wakes.
        released_ = true;
    }
    write_all(wake_[1], "x", 1);
}

void BusProxy::frame_client_messages()
{
    std::lock_guard<std::mutex> lock(mutex_);
    Frame frame;
    // The held message stays at the front of the pending bytes. Once released, held_ is still
    // true, so the member test below is skipped and the same call goes out first, followed by what
    // queued behind it. One proxy therefore holds at most one call.
    while (!(held_ && !released_) && frame_at(pending_, 0, &frame)) {
        if (!held_ && !hold_member_.empty() && frame.member == hold_member_) {
            held_ = true;
            held_serial_ = frame.serial;
            changed_.notify_all();
            return;
        }
        write_all(bus_, pending_.data(), frame.size);
        pending_.erase(0, frame.size);
    }
}

bool BusProxy::from_client()
{
    char buf[4096];
    ssize_t n = read(client_, buf, sizeof(buf));
    if (n <= 0)
        return false;
    pending_.append(buf, static_cast<size_t>(n));
    if (!authenticated_) {
        // The authentication lines pass as they come; messages begin after BEGIN.
        size_t end = pending_.find(kAuthEnd);
        // Without BEGIN, only whole lines pass: for "AUTH\r\nBEG" the last newline is at 5, so 6
        // bytes go and "BEG" waits for its rest. With no newline, npos + 1 wraps to 0 and nothing
        // goes.
        size_t upto = end != std::string::npos ? end + strlen(kAuthEnd) : pending_.rfind('\n') + 1;
        write_all(bus_, pending_.data(), upto);
        pending_.erase(0, upto);
        authenticated_ = end != std::string::npos;
    }
    if (authenticated_)
        frame_client_messages();
    return true;
}

bool BusProxy::to_client()
{
    char buf[4096];
    ssize_t n = read(bus_, buf, sizeof(buf));
    if (n <= 0 || !write_all(client_, buf, static_cast<size_t>(n)))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Read in the same pass that hands the client its Hello answer, so a call the client sends
    // after seeing that answer cannot be held before the name is known.
    if (client_name_.empty()) {
        bus_head_.append(buf, static_cast<size_t>(n));
        client_name_ = unique_name_in(bus_head_);
    }
    return true;
}

void BusProxy::relay()
{
    pollfd accepting[] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The wake pipe is polled here too, so the destructor can end a relay that no client ever
    // joined.
    if (poll(accepting, 2, -1) <= 0 || !(accepting[0].revents & POLLIN))
        return;
    client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0)
        return;
    relay_messages();
    // Either end gone: the other sees its connection end too.
    shutdown(client_, SHUT_RDWR);
    shutdown(bus_, SHUT_RDWR);
}

void BusProxy::relay_messages()
{
    for (;;) {
        pollfd ready[] = {{client_, POLLIN, 0}, {bus_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(ready, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (ready[2].revents & POLLIN) {
            char drained[16];
            if (read(wake_[0], drained, sizeof(drained)) < 0)
                return;
            std::unique_lock<std::mutex> lock(mutex_);
            if (stopping_)
                return;
            // frame_client_messages() takes the same mutex, which is not recursive; keeping it
            // locked here would deadlock.
            lock.unlock();
            frame_client_messages(); // released: what waited goes on
        }
        // A hang-up also leads to a read, so bytes sent before the close are still passed on; the
        // read that returns 0 ends the relay.
        if ((ready[0].revents & (POLLIN | POLLHUP)) && !from_client())
            return;
        if ((ready[1].revents & (POLLIN | POLLHUP)) && !to_client())
            return;
    }
}

} // namespace tavrin_test
