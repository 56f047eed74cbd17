// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
#include "hostile_sender.h"

#include "fd_count.h"
#include "memfd_mappings.h"
#include "resized_memory.h"

#include <cutils/ashmem.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrin_test {

namespace {

// Provides the sender's side of the hostile tables and the handshake both sides share. Rows pair
// each memory with each act; make_sender_memory() creates the memory and act_on() later changes
// it. Order is kept by single bytes on the socket, one value for "checked" and another for
// "acted", so a step arriving out of turn is told apart from the awaited one.
constexpr char kChecked = 'c';
constexpr char kActed = 'a';

bool tell(int socket, char step)
{
    // MSG_NOSIGNAL makes a vanished peer a false result instead of a SIGPIPE that kills the
    // process.
    return send(socket, &step, 1, MSG_NOSIGNAL) == 1;
}

bool await(int socket, char step)
{
    char got = 0;
    // A closed peer gives 0 bytes and an error gives -1; both return false, as does the wrong
    // step.
    return recv(socket, &got, 1, 0) == 1 && got == step;
}

} // namespace

std::vector<HostileRow> all_hostile_rows()
{
    std::vector<HostileRow> rows;
    for (SenderMemory memory : {SenderMemory::Ashmem, SenderMemory::UnsealedMemfd})
        for (HostileAct act : {HostileAct::Shrink, HostileAct::Grow, HostileAct::Close, HostileAct::Reseal})
            rows.push_back({memory, act});
    return rows;
}

std::string row_name(const HostileRow& row)
{
    static const char* const kMemories[] = {"Ashmem", "UnsealedMemfd"};
    static const char* const kActs[] = {"Shrink", "Grow", "Close", "Reseal"};
    // Both tables follow their enumerators' order; Ashmem with Grow gives "AshmemGrow".
    return std::string(kMemories[static_cast<int>(row.memory)]) + kActs[static_cast<int>(row.act)];
}

void PrintTo(const HostileRow& row, std::ostream* os)
{
    *os << row_name(row);
}

int make_sender_memory(SenderMemory memory, uint32_t size)
{
    if (memory == SenderMemory::Ashmem)
        return ashmem_create_region("hostile", size);
    int fd = memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // A new memfd is empty; extending it supplies the zero-filled bytes.
    if (fd >= 0 && ftruncate(fd, size) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void act_on(SenderMemory memory, HostileAct act, int memory_fd, uint32_t size)
{
    switch (act) {
    case HostileAct::Shrink:
        resize_memory(memory == SenderMemory::Ashmem, memory_fd, 0);
        break;
    case HostileAct::Grow:
        // Widened before adding, since a 32-bit sum would wrap to 0 for a size of 4294963200.
        resize_memory(memory == SenderMemory::Ashmem, memory_fd, size_t{size} + 4096);
        break;
    case HostileAct::Close:
        close(memory_fd);
        break;
    // Writable mappings made earlier keep working under F_SEAL_FUTURE_WRITE; only new ones are
    // refused.
    case HostileAct::Reseal:
        (void)fcntl(memory_fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE | F_SEAL_SEAL);
        break;
    }
}

bool tell_checked(int socket)
{
    return tell(socket, kChecked);
}

bool await_checked(int socket)
{
    return await(socket, kChecked);
}

bool tell_acted(int socket)
{
    return tell(socket, kActed);
}

bool await_acted(int socket)
{
    return await(socket, kActed);
}

bool send_bytes(int socket, const void* data, size_t length)
{
    return send(socket, data, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

bool recv_bytes(int socket, void* data, size_t length)
{
    // One recv call, with no loop: a partial message counts as failure.
    return recv(socket, data, length, 0) == static_cast<ssize_t>(length);
}

ReceiverFootprint receiver_footprint()
{
    return {open_fd_count(), memfd_mappings()};
}

} // namespace tavrin_test
