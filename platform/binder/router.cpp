// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Router: requests, forwarding, object translation and the bounds of every connection.
#include "router.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <new>

#include <binder/IServiceManager.h>
#include <log/log.h>

namespace android {

namespace {

// Turns the bytes read from connections into frames and carries them out. Input enters through
// received, process cuts it into frames, ready may hold one back, and on_frame has it answered
// here, forwarded to another connection or matched as a reply. Forwarding and completing share
// pending_ and the call counters, and objects cross between connections as registry node numbers.
// Answers gather as output pieces, fetched with output and acknowledged with sent. A connection
// must be opened first, since most methods look it up with at(), and one that is cut off is only
// marked: its state goes when close is called.
constexpr const char* kTag = "servicemanager";

} // namespace

int64_t Router::monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened before the multiplication, so a 32-bit time_t cannot overflow. 12 s
    // and 345678901 ns give 12000 + 345 = 12345.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

status_t Router::open(uint32_t id, pid_t pid, uid_t uid)
{
    // Looked up with find rather than [], so a refused process or user leaves no zero entry behind
    // in the maps.
    auto process = per_process_.find(pid);
    auto user = users_.find(uid);
    if (connections_.size() >= kMaxConnections) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "too many connections in all, refusing one from process %d",
                            static_cast<int>(pid));
        return -EMFILE;
    }
    if (user != users_.end() && user->second.connections >= kMaxConnectionsPerUser) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "too many connections from user %u, refusing one from process %d",
                            static_cast<unsigned>(uid), static_cast<int>(pid));
        return -EMFILE;
    }
    if (process != per_process_.end() && process->second >= kMaxConnectionsPerProcess) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "too many connections from process %d, refusing one",
                            static_cast<int>(pid));
        return -EMFILE;
    }
    try {
        // Every entry is made before any count changes, so a failure leaves nothing half done.
        per_process_[pid];
        users_[uid];
        Connection& c = connections_[id];
        c.pid = pid;
        c.uid = uid;
    } catch (const std::bad_alloc&) {
        // A count of 0 can only belong to an entry made just above, because close erases entries
        // that reach 0. Entries of a process or user with other connections stay.
        if (per_process_.count(pid) && per_process_[pid] == 0)
            per_process_.erase(pid);
        if (users_.count(uid) && users_[uid].connections == 0)
            users_.erase(uid);
        return refuse_for_memory(pid);
    }
    per_process_[pid]++;
    users_[uid].connections++;
    try {
        // Queued only after the counts are raised: on failure close lowers them again and would
        // otherwise take them below zero.
        queue_bytes(id, wire::admission(OK));
    } catch (const std::bad_alloc&) {
        close(id);
        return refuse_for_memory(pid);
    }
    return OK;
}

status_t Router::refuse_for_memory(pid_t pid)
{
    __android_log_print(ANDROID_LOG_WARN, kTag, "no memory for a connection, refusing one from process %d",
                        static_cast<int>(pid));
    return -ENOMEM;
}

void Router::close(uint32_t id)
{
    auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    Connection& gone = it->second;
    // The user's input share is lowered through users_, so this has to come before the user's
    // entry may be erased below. The reference is dead once the connection is erased.
    drop_input(gone, gone.input.size());
    output_total_ -= gone.output_bytes;
    if (--per_process_[gone.pid] == 0)
        per_process_.erase(gone.pid);
    if (--users_[gone.uid].connections == 0)
        users_.erase(gone.uid);
    connections_.erase(it);
    registry_.dropConnection(id);
    std::vector<Pending> orphaned;
    for (auto p = pending_.begin(); p != pending_.end();) {
        const Pending& call = p->second;
        if (call.server == id) {
            orphaned.push_back(call);
        } else if (call.client == id) {
            // The server's answer will find no caller; it serves one call fewer meanwhile.
            auto server = connections_.find(call.server);
            // The call leaves pending_ here, so complete will ignore the late answer and not lower
            // this count a second time.
            if (server != connections_.end())
                server->second.serving--;
        }
        p = call.server == id || call.client == id ? pending_.erase(p) : std::next(p);
    }
    for (const Pending& call : orphaned) {
        // The caller can be missing when a connection had called an object of its own: it was
        // erased above and nobody is left to tell.
        auto c = connections_.find(call.client);
        if (c == connections_.end())
            continue;
        (call.nested ? c->second.nested : c->second.calls)--;
        reply(call.client, DEAD_OBJECT, Parcel());
    }
}

size_t Router::wanted(uint32_t id) const
{
    const Connection& c = connections_.at(id);
    if (c.closing || c.hung_up)
        return 0;
    // Starts at the size of a header, the least to wait for while too little has arrived to tell
    // the frame's length.
    size_t length = sizeof(wire::frame_header);
    if (wire::frame_length(c.input.data(), c.input.size(), &length) == -EPROTO)
        return 0;
    // A whole frame that waits for its turn: nothing more until it is taken.
    if (c.input.size() >= length)
        return 0;
    // Below the allowance a connection may be read whatever the others hold, so each can at least
    // get its small frames through. The budgets only stop the growth of larger ones.
    if (over_share(c) || (c.input.size() >= kInputAllowance && buffered() >= kBufferBudget))
        return 0;
    // With nothing buffered this is the whole allowance, 65536. With 70000 bytes of a 100000-byte
    // frame buffered it is 30000, just the rest of that frame. It cannot wrap, as the input is
    // shorter than length here.
    return std::max(length, kInputAllowance) - c.input.size();
}

void Router::received(uint32_t id, const uint8_t* bytes, size_t count)
{
    Connection& c = connections_.at(id);
    c.stalled_since = clock_();
    try {
        size_t length;
        // Room for the whole frame is made at once when its header comes first, which spares a
        // large frame repeated growing and copying.
        if (c.input.empty() && wire::frame_length(bytes, count, &length) == OK)
            c.input.reserve(length);
        c.input.insert(c.input.end(), bytes, bytes + count);
    } catch (const std::bad_alloc&) {
        cut_off(id, "no memory for the input of connection %u, closing it");
        return;
    }
    // Counted only after the bytes are stored, so a failed insertion leaves the totals matching
    // the buffers. It must precede process, which subtracts what it uses.
    take_input(c, count);
    process(id);
}

void Router::hung_up(uint32_t id)
{
    Connection& c = connections_.at(id);
    c.hung_up = true;
    // Frames that arrived before the peer hung up are still served.
    process(id);
    c.closing = true;
}

void Router::resume()
{
    // Handling a frame may mark connections as closing but does not erase them, so walking the map
    // stays valid.
    for (auto& [id, c] : connections_)
        if (!c.closing && !c.input.empty())
            process(id);
}

int64_t Router::expire(const std::function<bool(uint32_t id)>& sent_more)
{
    const int64_t now = clock_();
    int64_t next = -1;
    for (auto& [id, c] : connections_) {
        // A peer held back is not to blame while it has more to send, unless its own user's
        // share is what holds it back.
        if (c.closing || !unfinished(c) || (sent_more(id) && !over_share(c))) {
            c.stalled_since = -1;
            continue;
        }
        // A connection that was not timed before gets the full deadline from now, not from its
        // last bytes.
        if (c.stalled_since < 0)
            c.stalled_since = now;
        // Stalled since 12000 and now 15000 leaves 12000 + 5000 - 15000 = 2000 ms. At 17000
        // nothing is left and the connection is cut off.
        int64_t left = c.stalled_since + kFrameDeadline - now;
        if (left <= 0)
            cut_off(id, "connection %u stopped in the middle of a frame, closing it");
        else if (next < 0 || left < next)
            next = left;
    }
    return next;
}

bool Router::over_share(const Connection& c) const
{
    // Both must hold: a connection still below its own allowance is read on even when its user's
    // connections together have reached their share.
    return c.input.size() >= kInputAllowance && users_.at(c.uid).input >= kInputPerUser;
}

bool Router::unfinished(const Connection& c)
{
    size_t length;
    status_t ret = wire::frame_length(c.input.data(), c.input.size(), &length);
    // An empty buffer lies between frames and is not timed. Neither is a whole frame, which waits
    // on the router's bounds and not on its sender.
    return !c.input.empty() && (ret == -EAGAIN || (ret == OK && c.input.size() < length));
}

void Router::take_input(Connection& c, size_t count)
{
    // The total and the user's share move together, here and in drop_input. buffered reads the
    // one, over_share the other.
    input_total_ += count;
    users_.at(c.uid).input += count;
}

void Router::drop_input(Connection& c, size_t count)
{
    input_total_ -= count;
    users_.at(c.uid).input -= count;
}

void Router::process(uint32_t id)
{
    Connection& c = connections_.at(id);
    // Handled bytes are only counted in the loop and erased once after it, so the rest is not
    // moved for every frame. Of 300 bytes holding frames of 100 and 120, used ends at 220 and the
    // 80 bytes of the next frame stay.
    size_t used = 0;
    try {
        while (!c.closing) {
            const uint8_t* at = c.input.data() + used;
            size_t available = c.input.size() - used;
            size_t length;
            status_t ret = wire::frame_length(at, available, &length);
            if (ret == -EAGAIN || (ret == OK && available < length))
                break;
            if (ret != OK) {
                cut_off(id, "malformed frame from connection %u, closing it");
                break;
            }
            // Held back by its header alone, so a waiting frame is not decoded again and again.
            wire::frame_header header;
            // Copied out because a frame may start at any offset in the buffer, aligned for the
            // header or not.
            memcpy(&header, at, sizeof(header));
            if (!ready(id, header))
                break;
            wire::Frame frame;
            size_t consumed;
            if (wire::decode(at, available, &frame, &consumed) != OK) {
                cut_off(id, "malformed frame from connection %u, closing it");
                break;
            }
            used += consumed;
            on_frame(id, frame);
        }
    } catch (const std::bad_alloc&) {
        cut_off(id, "no memory for a frame of connection %u, closing it");
    }
    // A connection being closed has no more frames handled, so all its input goes now and stops
    // counting against the budgets.
    if (c.closing)
        used = c.input.size();
    c.input.erase(c.input.begin(), c.input.begin() + used);
    drop_input(c, used);
    // A large frame's buffer is given back once it is handled.
    if (c.input.empty() && c.input.capacity() > kInputAllowance)
        std::vector<uint8_t>().swap(c.input);
}

bool Router::ready(uint32_t id, const wire::frame_header& header) const
{
    const Connection& c = connections_.at(id);
    // Replies always go: they end calls and free whoever waits on them.
    if (header.command == wire::kCommandReply)
        return true;
    // Comes before the check for the manager's handle, because the manager's own answers add to
    // this output as well.
    if (c.output_bytes >= kOutputHigh)
        return false;
    if (header.target == wire::kManagerHandle)
        return true;
    // A call nested in one the connection serves is never held behind the calls it is nested in.
    if (c.serving == 0 && c.calls >= kMaxCallsPerConnection)
        return false;
    // A handle that leads to no node is let through, so that forward can answer it with
    // DEAD_OBJECT. Held back, it would wait for nothing.
    const ServiceRegistry::Node* node = registry_.node(registry_.nodeOf(id, header.target));
    if (!node)
        return true;
    auto server = connections_.find(node->owner);
    return server == connections_.end() || server->second.output_bytes < kOutputHigh;
}

void Router::on_frame(uint32_t from, wire::Frame& frame)
{
    if (frame.header.command == wire::kCommandReply)
        complete(from, frame);
    else if (frame.header.target == wire::kManagerHandle)
        on_request(from, frame);
    else
        forward(from, frame);
}

void Router::on_request(uint32_t from, wire::Frame& frame)
{
    Parcel data, out;
    // A request with any flag set is refused before its data is looked at.
    status_t ret = frame.header.flags != 0 ? BAD_VALUE
                                           : data.setIpcData(frame.data.data(), frame.data.size(), frame.objects.data(),
                                                             frame.objects.size());
    if (ret == OK)
        ret = answer(from, data, frame.header.code, &out);
    // A failed answer may have written part of its result. The caller gets the status alone.
    if (ret != OK)
        out.freeData();
    reply(from, ret, out);
}

status_t Router::answer(uint32_t from, const Parcel& data, uint32_t code, Parcel* reply)
{
    if (code == IBinder::INTERFACE_TRANSACTION)
        return reply->writeString16(IServiceManager::descriptor());
    if (!data.enforceInterface(IServiceManager::descriptor()))
        return BAD_TYPE;
    String16 name;
    switch (code) {
    case IServiceManager::CHECK_SERVICE_TRANSACTION: {
        if (data.readString16(&name) != OK)
            return BAD_VALUE;
        uint32_t node = registry_.find(name);
        if (node == 0)
            return reply->writeStrongBinder(nullptr);
        // Holds the node number, not a handle the caller knows: translate_out, run by reply, makes
        // it the caller's handle, or its own object if the caller registered it.
        return reply->writeObject({Parcel::kTypeHandle, Parcel::kObjectFlags, node, 0});
    }
    case IServiceManager::ADD_SERVICE_TRANSACTION: {
        flat_binder_object object;
        if (data.readString16(&name) != OK || data.readObject(&object) != OK)
            return BAD_VALUE;
        // Only the one object registered becomes a node, and only once the request is sound.
        uint32_t node = 0;
        if (object.type == Parcel::kTypeBinder && object.target != 0) {
            status_t ret = own_node(from, object.target, &node);
            if (ret != OK)
                return ret;
        } else if (object.type == Parcel::kTypeHandle) {
            node = registry_.nodeOf(from, object.target);
        }
        // Reached with 0 for a null object, an object of another type, or a handle the registry
        // does not know for this connection.
        if (node == 0)
            return BAD_VALUE;
        return registry_.add(name, node, from, connections_.at(from).pid);
    }
    case IServiceManager::LIST_SERVICES_TRANSACTION: {
        int32_t index;
        if (data.readInt32(&index) != OK || index < 0)
            return BAD_VALUE;
        // The client's listServices counts up from 0 and stops at the first failure, so an index
        // past the last name has to fail and not return an empty name.
        const String16* at = registry_.nameAt(static_cast<size_t>(index));
        return at ? reply->writeString16(*at) : NOT_ENOUGH_DATA;
    }
    default:
        return UNKNOWN_TRANSACTION;
    }
}

void Router::forward(uint32_t from, wire::Frame& frame)
{
    Connection& c = connections_.at(from);
    // Decided once and kept in Pending, since serving may have changed by the time the reply comes
    // and complete must lower the same counter that was raised here.
    const bool nested = c.serving > 0;
    const ServiceRegistry::Node* node = registry_.node(registry_.nodeOf(from, frame.header.target));
    // The first case that applies wins. Translation comes last because it can create nodes for the
    // sender's objects, which a transaction refused anyway should not do.
    status_t ret = frame.header.flags != 0                              ? BAD_VALUE
                   : !node                                              ? DEAD_OBJECT
                   : nested && c.nested >= kMaxNestedCallsPerConnection ? -ENOSPC
                                                                        : translate_in(from, frame);
    uint32_t server = node ? node->owner : 0;
    if (ret == OK) {
        // The server knows its object by its own number, not by the sender's handle.
        frame.header.target = node->number;
        ret = translate_out(server, frame);
    }
    if (ret != OK) {
        reply(from, ret, Parcel());
        return;
    }
    uint32_t id = next_transaction_++;
    // Recorded before the frame is queued: if the server is cut off and the frame dropped, close
    // still finds the call and answers the caller with DEAD_OBJECT.
    pending_[id] = Pending{from, server, nested};
    (nested ? c.nested : c.calls)++;
    connections_.at(server).serving++;
    frame.header.id = id;
    queue(server, frame);
}

void Router::complete(uint32_t from, wire::Frame& frame)
{
    auto it = pending_.find(frame.header.id);
    // The caller may have gone meanwhile; a reply from anyone but the server is not taken.
    if (it == pending_.end() || it->second.server != from)
        return;
    // Copied because the erase below ends the entry's life.
    const Pending call = it->second;
    const uint32_t client = call.client;
    pending_.erase(it);
    // The client is still there, as close removes the pending calls of a connection that goes.
    Connection& c = connections_.at(client);
    (call.nested ? c.nested : c.calls)--;
    connections_.at(from).serving--;
    // The call is already over, so an object that cannot be translated must still bring the client
    // a reply, one with the error.
    status_t ret = translate_in(from, frame);
    if (ret == OK)
        ret = translate_out(client, frame);
    if (ret != OK) {
        reply(client, ret, Parcel());
        return;
    }
    // The number set by forward serves only between router and server, so it is cleared for the
    // client.
    frame.header.id = 0;
    queue(client, frame);
}

status_t Router::own_node(uint32_t from, uint32_t number, uint32_t* node)
{
    if (registry_.nodeFor(from, number, node) == OK)
        return OK;
    cut_off(from, "connection %u holds too many objects, closing it");
    return -ENOSPC;
}

// Objects as a connection sends them (its own objects by number, others' by its handles)
// become nodes.
status_t Router::translate_in(uint32_t from, wire::Frame& frame)
{
    // Each offset must leave room for a whole object within the data. A failure part way leaves
    // some objects translated and others not, so callers must drop the frame's contents then.
    for (uint32_t offset : frame.objects) {
        flat_binder_object object;
        memcpy(&object, frame.data.data() + offset, sizeof(object));
        if (object.type == Parcel::kTypeBinder && object.target != 0) {
            uint32_t node;
            status_t ret = own_node(from, object.target, &node);
            if (ret != OK)
                return ret;
            // If connection 7 sends its object 3 and the registry has it as node 12, the object
            // becomes handle 12 here. For connection 9 translate_out makes that 9's own handle;
            // for 7 it becomes object 3 again.
            object = {Parcel::kTypeHandle, object.flags, node, 0};
        } else if (object.type == Parcel::kTypeHandle) {
            // A process may pass on only handles it was given.
            object.target = registry_.nodeOf(from, object.target);
            if (object.target == 0)
                return BAD_VALUE;
        } else if (object.type != Parcel::kTypeBinder) {
            return BAD_TYPE;
        }
        memcpy(frame.data.data() + offset, &object, sizeof(object));
    }
    return OK;
}

// Nodes become what the receiver knows: its own objects by number, others' by its handles.
status_t Router::translate_out(uint32_t to, wire::Frame& frame)
{
    for (uint32_t offset : frame.objects) {
        flat_binder_object object;
        memcpy(&object, frame.data.data() + offset, sizeof(object));
        // Handles hold node numbers at this point. What else remains is a null object, the same
        // for every receiver.
        if (object.type != Parcel::kTypeHandle)
            continue;
        const ServiceRegistry::Node* node = registry_.node(object.target);
        if (!node)
            return DEAD_OBJECT;
        if (node->owner == to) {
            object = {Parcel::kTypeBinder, object.flags, node->number, 0};
        } else {
            // The receiver is not to blame for what it is sent: the transaction fails instead.
            status_t ret = registry_.handleFor(to, object.target, &object.target);
            if (ret != OK)
                return ret;
        }
        memcpy(frame.data.data() + offset, &object, sizeof(object));
    }
    return OK;
}

void Router::queue(uint32_t to, const wire::Frame& frame)
{
    auto it = connections_.find(to);
    if (it == connections_.end() || it->second.closing)
        return;
    queue_bytes(to, wire::encode(frame));
}

void Router::queue_bytes(uint32_t to, std::vector<uint8_t> bytes)
{
    Connection& c = connections_.at(to);
    // Checked before the piece is added, so the waiting output never exceeds the bound.
    if (c.output_bytes + bytes.size() > kOutputMost) {
        cut_off(to, "connection %u does not read its replies, closing it");
        return;
    }
    c.output.push_back(std::move(bytes));
    c.output_bytes += c.output.back().size();
    output_total_ += c.output.back().size();
}

void Router::reply(uint32_t to, status_t status, const Parcel& parcel)
{
    wire::Frame frame;
    frame.header.command = wire::kCommandReply;
    frame.data.assign(parcel.data(), parcel.data() + parcel.dataSize());
    frame.objects = parcel.objects();
    // Needed for the manager's own answers too, as their handles hold node numbers. If it fails,
    // its error replaces the status and no data is sent.
    status_t ret = translate_out(to, frame);
    if (ret != OK) {
        frame.data.clear();
        frame.objects.clear();
        status = ret;
    }
    frame.header.status = status;
    queue(to, frame);
}

void Router::cut_off(uint32_t id, const char* why)
{
    Connection& c = connections_.at(id);
    if (c.closing)
        return;
    __android_log_print(ANDROID_LOG_WARN, kTag, why, id);
    // Only marked, not erased: callers such as process go on using their reference to the
    // connection, and resume and expire are walking the map.
    c.closing = true;
}

const uint8_t* Router::output(uint32_t id, size_t* count) const
{
    const Connection& c = connections_.at(id);
    if (c.output.empty()) {
        *count = 0;
        return nullptr;
    }
    *count = c.output.front().size() - c.output_head;
    // Stays valid while further pieces are queued, since adding at the back of a deque does not
    // move its elements. It ends when sent removes the piece or the connection is closed.
    return c.output.front().data() + c.output_head;
}

void Router::sent(uint32_t id, size_t count)
{
    Connection& c = connections_.at(id);
    // The count may not exceed what output last reported, as only the first piece is advanced. Of
    // a 100-byte piece, 60 sent leaves output offering 40; another 40 removes it.
    c.output_head += count;
    c.output_bytes -= count;
    output_total_ -= count;
    if (c.output_head == c.output.front().size()) {
        c.output.pop_front();
        c.output_head = 0;
    }
}

bool Router::closing(uint32_t id) const
{
    return connections_.at(id).closing;
}

std::vector<uint32_t> Router::connections() const
{
    // A copy of the numbers, so the caller can close connections while going through them.
    std::vector<uint32_t> ids;
    for (const auto& [id, c] : connections_)
        ids.push_back(id);
    return ids;
}

} // namespace android
