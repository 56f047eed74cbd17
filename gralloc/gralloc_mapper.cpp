// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The buffer mapper: taking a handle into a process, locking it for the processor or the
// hardware, and wrapping memory some other component owns in a handle of this module.
#include "gralloc_priv.h"

#include <cutils/atomic.h>
#include <log/log.h>

#include <errno.h>
#include <stdarg.h>
#include <unistd.h>

namespace {

// Usages that take the write lock, and those that need the buffer mapped here.
constexpr int kWriteUsage = GRALLOC_USAGE_SW_WRITE_MASK | GRALLOC_USAGE_HW_RENDER;
constexpr int kSoftwareUsage = GRALLOC_USAGE_SW_READ_MASK | GRALLOC_USAGE_SW_WRITE_MASK;

// Serialises the first mapping of a buffer, so that threads locking it at once map it once.
pthread_mutex_t map_lock = PTHREAD_MUTEX_INITIALIZER;

private_handle_t* as_private(buffer_handle_t handle)
{
    return reinterpret_cast<private_handle_t*>(const_cast<native_handle_t*>(handle));
}

// The lock word and the writer's id are shared by the process's threads; they are read with
// atomic loads so that every read sees a whole value written by the compare-and-swap loops.
// The loads and stores need no ordering of their own: the platform's swap and or are full
// barriers, so a lock that finds the buffer mapped sees its base through its own swap, and a
// thread only ever finds its own id in writer_tid while it holds the write bit. Barriers here
// would come on top of the swap's on every lock of the board's processor.
volatile int32_t* lock_word(private_handle_t* hnd)
{
    return reinterpret_cast<volatile int32_t*>(&hnd->lock_state);
}

uint32_t load_lock_state(private_handle_t* hnd)
{
    return static_cast<uint32_t>(__atomic_load_n(&hnd->lock_state, __ATOMIC_RELAXED));
}

int load_writer(private_handle_t* hnd)
{
    return __atomic_load_n(&hnd->writer_tid, __ATOMIC_RELAXED);
}

void store_writer(private_handle_t* hnd, int tid)
{
    __atomic_store_n(&hnd->writer_tid, tid, __ATOMIC_RELAXED);
}

// The calling thread's id, asked of the kernel once per thread and kept under a thread key: a
// system call on every lock would cost more than the lock itself, and the board's C library
// has no thread-local storage for libraries loaded at run time. The key is made when the
// module is loaded, so a lock costs one look-up; a forked child's thread asks again.
pthread_key_t tid_key;

void forget_tid()
{
    pthread_setspecific(tid_key, nullptr);
}

__attribute__((constructor)) void make_tid_key()
{
    pthread_key_create(&tid_key, nullptr);
    pthread_atfork(nullptr, nullptr, forget_tid);
}

void lock_map()
{
    pthread_mutex_lock(&map_lock);
}

void unlock_map()
{
    pthread_mutex_unlock(&map_lock);
}

int current_tid()
{
    auto tid = static_cast<int>(reinterpret_cast<intptr_t>(pthread_getspecific(tid_key)));
    if (!tid) {
        tid = gettid();
        pthread_setspecific(tid_key, reinterpret_cast<void*>(static_cast<intptr_t>(tid)));
    }
    return tid;
}

// Values a handle carries from the process that sent it mean nothing here.
void reset_process_fields(private_handle_t* hnd)
{
    hnd->base = 0;
    hnd->lock_state = 0;
    hnd->writer_tid = 0;
}

// Maps the buffer unless another thread did it first; 0 or map_buffer's error.
int map_once(gralloc_module_t const* module, private_handle_t* hnd)
{
    int err = 0;
    MutexGuard guard(&map_lock);
    if (!(load_lock_state(hnd) & private_handle_t::kLockMapped)) {
        void* vaddr = nullptr;
        err = map_buffer(module, hnd, &vaddr);
        if (err == 0)
            android_atomic_or(static_cast<int32_t>(private_handle_t::kLockMapped), lock_word(hnd));
    }
    return err;
}

// Takes back a lock whose mapping failed, so that the refusal leaves the lock word and the
// writer's id as they were. `wrote`: this lock took the write bit.
void take_back(private_handle_t* hnd, bool wrote)
{
    if (wrote)
        store_writer(hnd, 0); // while the bit is still held, as the unlock does
    uint32_t current, next;
    do {
        current = load_lock_state(hnd);
        next = (wrote ? current & ~private_handle_t::kLockWrite : current) - 1;
    } while (android_atomic_cmpxchg(static_cast<int32_t>(current), static_cast<int32_t>(next), lock_word(hnd)));
}

} // namespace

void hold_mapper_across_fork()
{
    pthread_atfork(lock_map, unlock_map, unlock_map);
}

int gralloc_register_buffer(gralloc_module_t const* /* module */, buffer_handle_t handle)
{
    if (validate_handle(handle) < 0)
        return -EINVAL;
    private_handle_t* hnd = as_private(handle);
    // A handle made here, or already taken in, stays as it is: its mapping and its lock word
    // are this process's own.
    if (origin_of(hnd) != HandleOrigin::kUnknown)
        return 0;
    // Anything else came from another process, where its per-process values belong; even a
    // refused handle drops them, so that a lock tried on it all the same maps nothing. A
    // handle that names memory its descriptor does not hold is refused, nothing mapped.
    // Mapping waits for the first software lock.
    reset_process_fields(hnd);
    if (int err = check_received(hnd))
        return err;
    return record_handle(hnd, HandleOrigin::kReceived);
}

int gralloc_unregister_buffer(gralloc_module_t const* module, buffer_handle_t handle)
{
    if (validate_handle(handle) < 0)
        return -EINVAL;
    private_handle_t* hnd = as_private(handle);
    const HandleOrigin origin = origin_of(hnd);
    // A handle never taken in here has no mapping of this module's to let go.
    if (origin == HandleOrigin::kUnknown)
        return refuse_handle(hnd);
    const uint32_t state = load_lock_state(hnd);
    if (state & private_handle_t::kLockCountMask)
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "[unregister] handle %p still locked (state=%08x)", hnd, state);
    // The making process lets its buffers go through the allocation device's free.
    if (origin != HandleOrigin::kReceived)
        return 0;
    if (state & private_handle_t::kLockMapped)
        unmap_buffer(module, hnd);
    reset_process_fields(hnd);
    forget_handle(hnd);
    return 0;
}

int gralloc_lock(gralloc_module_t const* module, buffer_handle_t handle, int usage, int /* l */, int /* t */,
                 int /* w */, int /* h */, void** vaddr)
{
    if (!is_live_handle(handle))
        return validate_handle(handle);
    private_handle_t* hnd = as_private(handle);
    // The lock word and base of a handle neither made nor taken in here are the sender's.
    if (!is_known_handle(hnd))
        return refuse_handle(hnd);
    const bool wants_write = (usage & kWriteUsage) != 0;

    uint32_t current, next;
    do {
        current = load_lock_state(hnd);
        if (current & private_handle_t::kLockWrite) {
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "handle %p already locked for write", hnd);
            return -EBUSY;
        }
        if ((current & private_handle_t::kLockCountMask) && wants_write) {
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "handle %p already locked for read", hnd);
            return -EBUSY;
        }
        next = (wants_write ? current | private_handle_t::kLockWrite : current) + 1;
    } while (android_atomic_cmpxchg(static_cast<int32_t>(current), static_cast<int32_t>(next), lock_word(hnd)));

    if (next & private_handle_t::kLockWrite)
        store_writer(hnd, current_tid());
    if (!(usage & kSoftwareUsage))
        return 0;

    // The mapping outlives the unlock: once mapped, a lock costs the swap above only.
    if (!(current & private_handle_t::kLockMapped)) {
        if (int err = map_once(module, hnd)) {
            take_back(hnd, wants_write);
            return err;
        }
    }
    if (vaddr)
        *vaddr = reinterpret_cast<void*>(static_cast<intptr_t>(hnd->base));
    return 0;
}

int gralloc_unlock(gralloc_module_t const* /* module */, buffer_handle_t handle)
{
    if (!is_live_handle(handle))
        return validate_handle(handle);
    private_handle_t* hnd = as_private(handle);

    // Only the writer drops the write bit; anyone else only lowers the count. The writer
    // forgets its id while it still holds the bit: once the bit is down, the next writer may
    // already have stored its own id, which a later clear would wipe, leaving that writer
    // unable to drop the bit. Being the writer cannot change while the swap is retried.
    uint32_t current = load_lock_state(hnd);
    const bool writer = (current & private_handle_t::kLockWrite) && load_writer(hnd) == current_tid();
    if (writer)
        store_writer(hnd, 0);
    for (;;) {
        uint32_t next = writer ? current & ~private_handle_t::kLockWrite : current;
        if (!(next & private_handle_t::kLockCountMask)) {
            if (writer)
                store_writer(hnd, current_tid()); // still held: the refusal changes nothing
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "handle %p not locked", hnd);
            return -EINVAL;
        }
        next -= 1;
        if (!android_atomic_cmpxchg(static_cast<int32_t>(current), static_cast<int32_t>(next), lock_word(hnd)))
            return 0;
        current = load_lock_state(hnd);
    }
}

int gralloc_perform(gralloc_module_t const* /* module */, int operation, ...)
{
    if (operation != kPerformWrapBuffer)
        return -EINVAL;

    va_list args;
    va_start(args, operation);
    const int fd = va_arg(args, int);
    const int size = va_arg(args, int);     /* bytes */
    const int offset = va_arg(args, int);   /* bytes */
    void* const base = va_arg(args, void*); /* the owner's mapping of fd */
    auto** out = va_arg(args, native_handle_t**);
    const int kind = va_arg(args, int);
    va_end(args);

    native_handle_t* handle = native_handle_create(private_handle_t::kNumFds, private_handle_t::kNumInts);
    if (!handle)
        return -ENOMEM;
    private_handle_t* hnd = as_private(handle);
    // The descriptor stays the caller's. The handle is made in this process and already
    // mapped by its owner, so register and unregister here never unmap it.
    hnd->fd = fd;
    hnd->magic = private_handle_t::kHandleMagic;
    hnd->flags = (kind == 4 || kind == 8 || kind == 16) ? kind : private_handle_t::kHandlePmem;
    hnd->size = size;
    hnd->offset = offset;
    hnd->base = static_cast<int>(reinterpret_cast<intptr_t>(base) + offset);
    hnd->lock_state = static_cast<int>(private_handle_t::kLockMapped);
    hnd->writer_tid = 0;
    // Left to the module: a stamp of this process, which the record compares, so that no
    // handle from elsewhere is taken for this one once it is gone.
    int err = new_stamp(&hnd->owner_pid);
    if (!err)
        err = record_handle(hnd, HandleOrigin::kWrapped);
    if (err) {
        native_handle_delete(handle);
        return err;
    }
    *out = handle;
    return 0;
}
