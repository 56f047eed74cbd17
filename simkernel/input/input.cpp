// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated input core: /dev/input/eventN devices with a queue per opener and broadcast.
//
// Each open hands out one end of a Unix stream socket pair; the driver keeps the other end and
// queues the device's events there. A write by an opener is served by the driver inside the
// write: it reaches every reader of the same device (the writer included) before the write
// returns. Nothing waits under the driver's lock: a full queue drops the events, as an
// overflowing client buffer does. opendir("/dev/input") is served with a placeholder folder of
// empty eventN files on tmpfs, since readdir cannot be interposed.
#include "kernel.h"

#include <simkernel/input.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace simk::input {

namespace {

constexpr char kName[] = "input";
constexpr char kDirectory[] = "/dev/input";
constexpr char kNodePrefix[] = "/dev/input/event";
constexpr size_t kEventSize = sizeof(Event);

struct Opener {
    int fd;              // the driver's end of the pair
    uint64_t id;         // identifies the file to requests, writes and its release, across resets
    int mode;            // O_RDONLY, O_WRONLY or O_RDWR
    std::string partial; // bytes of an event written only in part so far
    bool reader() const { return mode != O_WRONLY; }
};

struct Node {
    Device device;
    std::vector<Opener> openers;
};

struct State {
    std::mutex lock;
    std::vector<Node> nodes; // index N is /dev/input/eventN
    bool directory_present = true;
    std::string placeholder;     // the real folder standing in for /dev/input
    pid_t placeholder_owner = 0; // the process that made it; a forked child leaves it alone
    std::string absent;          // a path that never exists, for a board without /dev/input
    bool follows_table = true;
    std::vector<OpenRecord> opens;
    uint64_t next_opener = 1;
};

State& state()
{
    static State* s = new State; // never destroyed: wrappers may run during exit
    return *s;
}

const Driver& driver();

// ---- the placeholder directory ----

constexpr char kPlaceholderRoot[] = "/dev/shm";
constexpr char kPlaceholderPrefix[] = "tavrin-input-"; // then the maker's pid, '-', a unique part

void remove_folder(const std::string& dir)
{
    if (DIR* d = simk::real::opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

void remove_placeholder()
{
    State& s = state();
    if (!s.placeholder.empty() && s.placeholder_owner == getpid())
        remove_folder(s.placeholder);
}

// A process that ended without running its exit handlers (killed, or _exit in a forked test
// child) leaves its folder behind; the next one to make a folder clears those of dead makers.
void remove_stale_placeholders()
{
    DIR* root = simk::real::opendir(kPlaceholderRoot);
    if (!root)
        return;
    std::vector<std::string> stale;
    const size_t prefix = strlen(kPlaceholderPrefix);
    while (dirent* e = readdir(root)) {
        if (strncmp(e->d_name, kPlaceholderPrefix, prefix) != 0)
            continue;
        char* end = nullptr;
        long pid = strtol(e->d_name + prefix, &end, 10);
        if (pid > 0 && end && *end == '-' && kill(static_cast<pid_t>(pid), 0) < 0 && errno == ESRCH)
            stale.push_back(std::string(kPlaceholderRoot) + "/" + e->d_name);
    }
    closedir(root);
    for (const std::string& dir : stale)
        remove_folder(dir);
}

std::string node_file(size_t index)
{
    return "event" + std::to_string(index);
}

std::vector<std::string> present_files(const State& s)
{
    std::vector<std::string> files;
    for (size_t i = 0; i < s.nodes.size(); i++)
        if (s.nodes[i].device.present)
            files.push_back(node_file(i));
    return files;
}

std::vector<std::string> read_order(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = simk::real::opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Made without opening them, so that they never hold a descriptor.
void create_files(const std::string& dir, const std::vector<std::string>& names)
{
    for (const std::string& n : names)
        if (mknod((dir + "/" + n).c_str(), S_IFREG | 0644, 0) < 0)
            trace(kName, "no placeholder %s (%s)", n.c_str(), strerror(errno));
}

// Lays the folder out again. tmpfs yields entries in an order of its own (here: newest
// first), so the files are created in whichever order makes readdir follow the table.
void lay_out_directory(State& s)
{
    remove_stale_placeholders();
    if (s.placeholder.empty()) {
        std::string tmpl =
            std::string(kPlaceholderRoot) + "/" + kPlaceholderPrefix + std::to_string(getpid()) + "-XXXXXX";
        if (!mkdtemp(&tmpl[0])) {
            fprintf(stderr, "simkernel: no placeholder for %s (%s)\n", kDirectory, strerror(errno));
            return;
        }
        s.placeholder = tmpl;
        s.placeholder_owner = getpid();
        s.absent = s.placeholder + "/absent";
        atexit(remove_placeholder);
    }
    std::vector<std::string> wanted = present_files(s);
    auto build = [&](bool reversed) {
        for (const std::string& n : read_order(s.placeholder))
            unlink((s.placeholder + "/" + n).c_str());
        std::vector<std::string> order = wanted;
        if (reversed)
            std::reverse(order.begin(), order.end());
        create_files(s.placeholder, order);
        return read_order(s.placeholder) == wanted;
    };
    s.follows_table = build(true) || build(false);
    if (!s.follows_table)
        trace(kName, "readdir does not follow the device table");
}

// ---- openers ----

// One stream write queues at most this much at once: a socket takes a send of this size whole
// or not at all, so a reader never sees a torn event and the driver never waits for one.
constexpr size_t kChunk = 64 * kEventSize;

// Queues events at one reader without waiting; false when its queue is full and the rest of
// them was dropped, as an overflowing client buffer drops them.
bool queue_at(const Opener& o, const char* data, size_t len)
{
    for (size_t done = 0; done < len; done += kChunk) {
        size_t n = std::min(kChunk, len - done);
        if (send(o.fd, data + done, n, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(n))
            return false;
    }
    return true;
}

// The caller holds the lock.
int deliver(Node& node, const char* data, size_t len)
{
    int reached = 0;
    for (const Opener& o : node.openers) {
        if (!o.reader())
            continue;
        if (queue_at(o, data, len))
            reached++;
        else
            trace(kName, "%s: queue full, events dropped", node.device.name.c_str());
    }
    return reached;
}

void close_openers(Node& node)
{
    for (const Opener& o : node.openers)
        real::close(o.fd);
    node.openers.clear();
}

// The node and opener a file cookie names, or false when the file is gone (unplugged, reset).
bool find_opener(State& s, void* cookie, Node** node, Opener** opener)
{
    uint64_t id = reinterpret_cast<uintptr_t>(cookie);
    for (Node& n : s.nodes)
        for (Opener& o : n.openers)
            if (o.id == id) {
                *node = &n;
                *opener = &o;
                return true;
            }
    return false;
}

bool hung_up(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return real::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
}

// ---- the driver ----

int open_node(const char* path, int flags)
{
    if (strncmp(path, kDirectory, strlen(kDirectory)) != 0 || path[strlen(kDirectory)] != '/')
        return kNotMine;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.directory_present || strncmp(path, kNodePrefix, strlen(kNodePrefix)) != 0)
        return -ENOENT;
    char* end;
    const char* digits = path + strlen(kNodePrefix);
    unsigned long index = strtoul(digits, &end, 10);
    if (!*digits || *end || index >= s.nodes.size() || !s.nodes[index].device.present)
        return -ENOENT;
    // The driver's end never leaks into a child and stays off the standard descriptors; the
    // opener's follows O_CLOEXEC and is the lowest free number, as any open's.
    int pair[2];
    if (real::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0)
        return -errno;
    pair[1] = off_stdio(pair[1]);
    if (!(flags & O_CLOEXEC))
        fcntl(pair[0], F_SETFD, 0);
    if (flags & O_NONBLOCK)
        fcntl(pair[0], F_SETFL, O_NONBLOCK);
    Node& node = s.nodes[index];
    uint64_t id = s.next_opener++;
    node.openers.push_back({pair[1], id, flags & O_ACCMODE, {}});
    s.opens.push_back({node.device.name, flags});
    register_file(pair[0], &driver(), reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
    return pair[0];
}

// A write by an opener reaches every reader of the device, the writer included, before the
// write returns and in order with the driver's own reports, as in the kernel's input core.
ssize_t node_write(void* cookie, const void* data, size_t len)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Node* node;
    Opener* o;
    if (!find_opener(s, cookie, &node, &o) || !node->device.present)
        return -ENODEV;
    if (o->mode == O_RDONLY)
        return -EBADF;
    o->partial.append(static_cast<const char*>(data), len);
    size_t whole = o->partial.size() / kEventSize * kEventSize;
    if (whole) {
        std::string batch = o->partial.substr(0, whole);
        o->partial.erase(0, whole);
        deliver(*node, batch.data(), batch.size());
    }
    return static_cast<ssize_t>(len);
}

// The opener's last descriptor here is closed: its queue goes.
void node_release(void* cookie)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Node* node;
    Opener* o;
    if (!find_opener(s, cookie, &node, &o))
        return;
    real::close(o->fd);
    node->openers.erase(node->openers.begin() + (o - node->openers.data()));
}

int node_ioctl(int fd, void* cookie, unsigned long request, void* arg)
{
    (void)fd;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Node* node;
    Opener* o;
    if (!find_opener(s, cookie, &node, &o) || !node->device.present)
        return -ENODEV;
    if (_IOC_TYPE(request) == 'E' && _IOC_NR(request) == _IOC_NR(EVIOCGNAME(0)) && _IOC_DIR(request) == _IOC_READ) {
        // The kernel copies at most the buffer's length, the terminating zero included when
        // it fits, and returns the count copied.
        size_t len = std::min(node->device.name.size() + 1, static_cast<size_t>(_IOC_SIZE(request)));
        memcpy(arg, node->device.name.c_str(), len);
        return static_cast<int>(len);
    }
    if (request == EVIOCGVERSION) {
        *static_cast<int*>(arg) = EV_VERSION;
        return 0;
    }
    return -EINVAL;
}

const char* directory(const char* path)
{
    if (strcmp(path, kDirectory) != 0 && strcmp(path, "/dev/input/") != 0)
        return nullptr;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.placeholder.empty())
        return nullptr;
    return s.directory_present ? s.placeholder.c_str() : s.absent.c_str();
}

void replace_devices(State& s, const std::vector<Device>& devices)
{
    for (Node& n : s.nodes)
        close_openers(n);
    s.nodes.clear();
    for (const Device& d : devices)
        s.nodes.push_back({d, {}});
    lay_out_directory(s);
}

void reset()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.directory_present = true;
    s.opens.clear();
    replace_devices(s, {{"compass", true}});
}

bool configure(const std::string& key, const std::string& value)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (key == "devices") {
        std::vector<Device> devices;
        size_t pos = 0;
        while (pos < value.size()) {
            size_t comma = std::min(value.find(',', pos), value.size());
            if (comma > pos)
                devices.push_back({value.substr(pos, comma - pos), true});
            pos = comma + 1;
        }
        replace_devices(s, devices);
        return true;
    }
    if (key == "directory" && (value == "0" || value == "1")) {
        s.directory_present = value == "1";
        return true;
    }
    return false;
}

const Driver& driver()
{
    static const Driver d = {kName, open_node, node_ioctl, directory, reset, configure, node_write, node_release};
    return d;
}

[[maybe_unused]] const bool registered = (register_driver(&driver()), hold_across_fork(&state().lock), true);

// ---- events as text ----

struct Symbol {
    const char* name;
    int type; // -1: an event type; otherwise the type whose code this is
    int number;
};

constexpr Symbol kSymbols[] = {
    // clang-format off
    {"EV_SYN", -1, EV_SYN}, {"EV_KEY", -1, EV_KEY}, {"EV_REL", -1, EV_REL},
    {"EV_ABS", -1, EV_ABS}, {"EV_MSC", -1, EV_MSC}, {"EV_SW", -1, EV_SW},
    {"SYN_REPORT", EV_SYN, SYN_REPORT}, {"SYN_CONFIG", EV_SYN, SYN_CONFIG},
    {"SYN_DROPPED", EV_SYN, SYN_DROPPED},
    {"KEY_VOLUMEDOWN", EV_KEY, KEY_VOLUMEDOWN}, {"KEY_VOLUMEUP", EV_KEY, KEY_VOLUMEUP},
    {"KEY_POWER", EV_KEY, KEY_POWER},
    {"REL_X", EV_REL, REL_X}, {"REL_Y", EV_REL, REL_Y},
    {"ABS_X", EV_ABS, ABS_X}, {"ABS_Y", EV_ABS, ABS_Y}, {"ABS_Z", EV_ABS, ABS_Z},
    {"ABS_RX", EV_ABS, ABS_RX}, {"ABS_RY", EV_ABS, ABS_RY}, {"ABS_RZ", EV_ABS, ABS_RZ},
    {"ABS_THROTTLE", EV_ABS, ABS_THROTTLE}, {"ABS_RUDDER", EV_ABS, ABS_RUDDER},
    {"ABS_WHEEL", EV_ABS, ABS_WHEEL}, {"ABS_GAS", EV_ABS, ABS_GAS}, {"ABS_BRAKE", EV_ABS, ABS_BRAKE},
    {"ABS_HAT0X", EV_ABS, ABS_HAT0X}, {"ABS_HAT0Y", EV_ABS, ABS_HAT0Y},
    {"ABS_HAT1X", EV_ABS, ABS_HAT1X}, {"ABS_HAT1Y", EV_ABS, ABS_HAT1Y},
    {"ABS_PRESSURE", EV_ABS, ABS_PRESSURE}, {"ABS_MISC", EV_ABS, ABS_MISC},
    // clang-format on
};

[[noreturn]] void malformed(const std::string& item, const char* why)
{
    fprintf(stderr, "simkernel: bad input event \"%s\": %s\n", item.c_str(), why);
    abort();
}

long number_or_symbol(const std::string& word, int type, const std::string& item)
{
    for (const Symbol& sym : kSymbols)
        if (word == sym.name) {
            if (sym.type != type)
                malformed(item, "name of the wrong kind");
            return sym.number;
        }
    char* end;
    long n = strtol(word.c_str(), &end, 0);
    if (word.empty() || *end)
        malformed(item, "unknown name");
    return n;
}

// "SECONDS.MICROS", the fraction read as up to six decimal digits.
void parse_time(const std::string& word, const std::string& item, Event* ev)
{
    size_t dot = word.find('.');
    std::string whole = word.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : word.substr(dot + 1);
    if (whole.empty() || fraction.size() > 6 || whole.find_first_not_of("0123456789") != std::string::npos ||
        fraction.find_first_not_of("0123456789") != std::string::npos)
        malformed(item, "bad time");
    fraction.resize(6, '0');
    ev->seconds = static_cast<int32_t>(strtol(whole.c_str(), nullptr, 10));
    ev->micros = static_cast<int32_t>(strtol(fraction.c_str(), nullptr, 10));
}

Event parse_item(const std::string& item)
{
    std::vector<std::string> words;
    size_t pos = 0;
    while ((pos = item.find_first_not_of(" \t", pos)) != std::string::npos) {
        size_t end = std::min(item.find_first_of(" \t", pos), item.size());
        words.push_back(item.substr(pos, end - pos));
        pos = end;
    }
    if (words.size() != 3 && words.size() != 4)
        malformed(item, "want [TIME] TYPE CODE VALUE");
    Event ev = {};
    size_t w = 0;
    if (words.size() == 4)
        parse_time(words[w++], item, &ev);
    int type = static_cast<int>(number_or_symbol(words[w++], -1, item));
    ev.type = static_cast<uint16_t>(type);
    ev.code = static_cast<uint16_t>(number_or_symbol(words[w++], type, item));
    ev.value = static_cast<int32_t>(number_or_symbol(words[w], -2, item));
    return ev;
}

} // namespace

// ---- test side ----

void set_devices(const std::vector<Device>& devices)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    replace_devices(s, devices);
}

void set_directory_present(bool present)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.directory_present = present;
}

std::string path_of(const std::string& name)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (size_t i = 0; i < s.nodes.size(); i++)
        if (s.nodes[i].device.name == name)
            return kNodePrefix + std::to_string(i);
    return "";
}

void unplug(const std::string& name)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (Node& n : s.nodes)
        if (n.device.name == name && n.device.present) {
            n.device.present = false;
            close_openers(n);
        }
    lay_out_directory(s);
}

bool directory_follows_table()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.follows_table;
}

std::vector<Event> parse(const std::string& text)
{
    std::vector<Event> events;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = std::min(text.find_first_of(";\n", pos), text.size());
        std::string item = text.substr(pos, end - pos);
        if (item.find_first_not_of(" \t") != std::string::npos)
            events.push_back(parse_item(item));
        pos = end + 1;
    }
    return events;
}

int inject(const std::string& name, const std::vector<Event>& events)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (Node& n : s.nodes)
        if (n.device.name == name && n.device.present)
            return deliver(n, reinterpret_cast<const char*>(events.data()), events.size() * kEventSize);
    return -ENODEV;
}

int inject(const std::string& name, const std::string& text)
{
    return inject(name, parse(text));
}

std::vector<OpenRecord> opens()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.opens;
}

int open_count(const std::string& name)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    int n = 0;
    for (const Node& node : s.nodes)
        if (node.device.name == name)
            for (const Opener& o : node.openers)
                n += !hung_up(o.fd);
    return n;
}

} // namespace simk::input
