// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Interposed alsa-lib entry points. The module is loaded after the test program, so its calls
// bind to these definitions; calls from alsa-lib itself and the test's own pass straight through,
// unrecorded.
#include "alsa_interpose.h"

#include <alsa/asoundlib.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

namespace alsa_test {

namespace {

// alsa-lib and its plugins: libasound.so.2 and libasound_module_*.so.
constexpr char kAlsaLibPrefix[] = "libasound";

// A depth, not a flag, so that TestSide scopes can nest. Being per thread, it leaves other
// threads' calls recorded.
thread_local int test_side_depth;

// One armed failure. It lets skip matching calls through, then fails the next count of them. A
// negative count never runs out.
struct Fault {
    std::string call;
    // Compared with the whole recorded target. "*" matches every target, including the empty one.
    std::string target;
    int err;
    int count;
    int skip;
};

// Guards calls, faults and opened. It is not held while a real function runs: alsa-lib's nested
// calls come through these definitions too and take it in target_of, and a std::mutex must not be
// locked twice by one thread.
std::mutex lock;
std::vector<AlsaCall> calls;
std::vector<Fault> faults;
// The PCMs the module opened, by the name it opened them by.
std::map<const snd_pcm_t*, std::string> opened;

void* real_symbol(const char* function)
{
    // RTLD_NEXT searches the objects after this one, so it finds alsa-lib's definition and not the
    // interposed one, which would call itself for ever.
    void* sym = dlsym(RTLD_NEXT, function);
    if (!sym) {
        fprintf(stderr, "interposer: no real %s: %s\n", function, dlerror());
        abort();
    }
    return sym;
}

// Decides by the object file that holds the return address. Code outside alsa-lib and its plugins
// counts as the module, which is why the test's own calls need a TestSide.
bool called_by_module(const void* return_address)
{
    if (test_side_depth > 0)
        return false;
    Dl_info info;
    // An address that belongs to no known object is taken as the module's, so the call is recorded
    // and not silently lost.
    if (!dladdr(return_address, &info) || !info.dli_fname)
        return true;
    // For example, /usr/lib/libasound.so.2 is cut to libasound.so.2, whose first nine characters
    // match the prefix, so the result is false. A name without a slash is compared as it is.
    const char* base = strrchr(info.dli_fname, '/');
    return strncmp(base ? base + 1 : info.dli_fname, kAlsaLibPrefix, strlen(kAlsaLibPrefix)) != 0;
}

// The target of a call on a PCM: the name the module opened it by, else alsa-lib's name for it.
std::string target_of(const snd_pcm_t* pcm)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = opened.find(pcm);
    if (it != opened.end())
        return it->second;
    // A null PCM gives an empty target, so snd_pcm_name is not called on it.
    return pcm ? snd_pcm_name(const_cast<snd_pcm_t*>(pcm)) : "";
}

// Records a module call; returns the injected error for it, or 0 to run the real function.
int enter(const void* caller, const char* function, const std::string& target, unsigned long requested, size_t* index)
{
    *index = SIZE_MAX;
    // For a call that is not the module's, the index stays SIZE_MAX, which tells leave to store
    // nothing.
    if (!called_by_module(caller))
        return 0;
    std::lock_guard<std::mutex> guard(lock);
    // As the simulated kernel takes its faults: the first that matches and fires, alone.
    int err = 0;
    for (auto f = faults.begin(); f != faults.end(); ++f) {
        if (f->call != function || (f->target != "*" && f->target != target))
            continue;
        // With skip 2 and count 1, two matching calls pass, the third fails and the fault is gone.
        // A skipped fault does not end the search, so a later entry can still fail this same call.
        if (f->skip > 0) {
            f->skip--;
            continue;
        }
        err = f->err;
        // erase invalidates f, so the loop must end right after it.
        if (f->count > 0 && --f->count == 0)
            faults.erase(f);
        break;
    }
    // Recorded on entry, so the order is that in which the calls began. The result is the injected
    // error, or 0 until leave stores the real one.
    calls.push_back({function, target, requested, err, err != 0});
    *index = calls.size() - 1;
    return err;
}

template <typename R>
R leave(size_t index, R result)
{
    // The entry is found by index because another thread's call may have made the vector move its
    // elements.
    if (index != SIZE_MAX) {
        std::lock_guard<std::mutex> guard(lock);
        calls[index].result = static_cast<int>(result);
    }
    return result;
}

} // namespace

TestSide::TestSide()
{
    test_side_depth++;
}

TestSide::~TestSide()
{
    test_side_depth--;
}

// Leaves opened alone: PCMs may still be open, and their later calls need their names. Run it only
// while no module call is in progress, as leave writes to an index in the list cleared here.
void reset_calls()
{
    std::lock_guard<std::mutex> guard(lock);
    calls.clear();
    faults.clear();
}

std::vector<AlsaCall> module_calls()
{
    std::lock_guard<std::mutex> guard(lock);
    // A copy made under the lock, so the caller can walk it while other threads go on recording.
    return calls;
}

std::vector<AlsaCall> module_calls(const std::string& call)
{
    std::vector<AlsaCall> some;
    // The other overload takes the lock. Holding it here as well would lock it twice.
    for (const AlsaCall& c : module_calls())
        if (c.call == call)
            some.push_back(c);
    return some;
}

void fail(const std::string& call, const std::string& target, int err, int count, int skip)
{
    std::lock_guard<std::mutex> guard(lock);
    // A count of 0 is stored as 1, since enter would treat 0 as a fault that never runs out.
    faults.push_back({call, target, err, count == 0 ? 1 : count, skip});
}

// Keeps the recorded calls, unlike reset_calls, so they can still be examined.
void clear_faults()
{
    std::lock_guard<std::mutex> guard(lock);
    faults.clear();
}

} // namespace alsa_test

// One interposed function: record, maybe fail, else call the real one. TARGET and REQUESTED
// are what the call records.
#define ALSA_INTERPOSE(function, TARGET, REQUESTED, ...)                                               \
    static auto real = reinterpret_cast<decltype(&function)>(alsa_test::real_symbol(#function));       \
    size_t index;                                                                                      \
    if (int err = alsa_test::enter(__builtin_return_address(0), #function, TARGET, REQUESTED, &index)) \
        return err;                                                                                    \
    return alsa_test::leave(index, real(__VA_ARGS__))

// The same for functions that cannot fail: recorded, never failed.
#define ALSA_INTERPOSE_VOID(function, ...)                                                       \
    static auto real = reinterpret_cast<decltype(&function)>(alsa_test::real_symbol(#function)); \
    size_t index;                                                                                \
    alsa_test::enter(__builtin_return_address(0), #function, "", 0, &index);                     \
    real(__VA_ARGS__)

extern "C" {

// Written out instead of using the macro because a successful open must also note the name for
// target_of.
int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode)
{
    // Looked up on the first call only. Initialising a static local is thread-safe, so two first
    // opens at once are fine.
    static auto real = reinterpret_cast<decltype(&snd_pcm_open)>(alsa_test::real_symbol("snd_pcm_open"));
    size_t index;
    // An injected failure returns before the real open, so no PCM is created and *pcm is not
    // written here.
    if (int err = alsa_test::enter(__builtin_return_address(0), "snd_pcm_open", name ? name : "", 0, &index))
        return err;
    int result = real(pcm, name, stream, mode);
    if (index != SIZE_MAX && result == 0) {
        std::lock_guard<std::mutex> guard(alsa_test::lock);
        // Assignment replaces an older entry if alsa-lib hands out the same address again.
        alsa_test::opened[*pcm] = name ? name : "";
    }
    return alsa_test::leave(index, result);
}

int snd_pcm_drain(snd_pcm_t* pcm)
{
    // The target is worked out before enter looks at the caller, so calls from alsa-lib also take
    // the lock briefly.
    ALSA_INTERPOSE(snd_pcm_drain, alsa_test::target_of(pcm), 0, pcm);
}

int snd_pcm_close(snd_pcm_t* pcm)
{
    static auto real = reinterpret_cast<decltype(&snd_pcm_close)>(alsa_test::real_symbol("snd_pcm_close"));
    size_t index;
    // The target must be read before the entry is erased below.
    int err = alsa_test::enter(__builtin_return_address(0), "snd_pcm_close", alsa_test::target_of(pcm), 0, &index);
    {
        // Erased before the real close frees the PCM: afterwards another thread's open could get
        // the same address, and its new entry would be lost.
        std::lock_guard<std::mutex> guard(alsa_test::lock);
        alsa_test::opened.erase(pcm);
    }
    // Closes the PCM even when a failure is injected. The caller gets the error, but no PCM or
    // descriptor is left behind.
    int result = real(pcm);
    return err ? err : alsa_test::leave(index, result);
}

int snd_pcm_hw_params_malloc(snd_pcm_hw_params_t** params)
{
    // No PCM is passed, so the target is empty, and a fault for this call needs "" or "*" as its
    // target.
    ALSA_INTERPOSE(snd_pcm_hw_params_malloc, "", 0, params);
}

void snd_pcm_hw_params_free(snd_pcm_hw_params_t* params)
{
    // The real free runs whatever enter returns, so an armed fault cannot leak the record.
    ALSA_INTERPOSE_VOID(snd_pcm_hw_params_free, params);
}

int snd_pcm_hw_params_any(snd_pcm_t* pcm, snd_pcm_hw_params_t* params)
{
    ALSA_INTERPOSE(snd_pcm_hw_params_any, alsa_test::target_of(pcm), 0, pcm, params);
}

int snd_pcm_hw_params_set_access(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_access_t access)
{
    ALSA_INTERPOSE(snd_pcm_hw_params_set_access, alsa_test::target_of(pcm), access, pcm, params, access);
}

int snd_pcm_hw_params_set_format(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_format_t format)
{
    // The format is a signed enum with a negative value for unknown, hence the explicit cast to
    // the unsigned field.
    ALSA_INTERPOSE(snd_pcm_hw_params_set_format, alsa_test::target_of(pcm), static_cast<unsigned long>(format), pcm,
                   params, format);
}

int snd_pcm_hw_params_set_channels(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int channels)
{
    ALSA_INTERPOSE(snd_pcm_hw_params_set_channels, alsa_test::target_of(pcm), channels, pcm, params, channels);
}

int snd_pcm_hw_params_set_rate_resample(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int on)
{
    ALSA_INTERPOSE(snd_pcm_hw_params_set_rate_resample, alsa_test::target_of(pcm), on, pcm, params, on);
}

int snd_pcm_hw_params_set_rate_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* rate, int* dir)
{
    // *rate is read before the real call replaces it with the rate chosen. If 44100 is asked for
    // and 48000 granted, the record says 44100. The pointer must not be null.
    ALSA_INTERPOSE(snd_pcm_hw_params_set_rate_near, alsa_test::target_of(pcm), *rate, pcm, params, rate, dir);
}

int snd_pcm_hw_params_set_buffer_size_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_uframes_t* size)
{
    // The size asked for is recorded, not the nearest one alsa-lib then writes back.
    ALSA_INTERPOSE(snd_pcm_hw_params_set_buffer_size_near, alsa_test::target_of(pcm), *size, pcm, params, size);
}

int snd_pcm_hw_params_set_buffer_time_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* time, int* dir)
{
    // When this fails by injection, the real call is skipped and *time keeps the caller's value.
    ALSA_INTERPOSE(snd_pcm_hw_params_set_buffer_time_near, alsa_test::target_of(pcm), *time, pcm, params, time, dir);
}

int snd_pcm_hw_params_get_buffer_size(const snd_pcm_hw_params_t* params, snd_pcm_uframes_t* size)
{
    // Nothing is requested here: *size is output only and may be uninitialised, so it is not read.
    ALSA_INTERPOSE(snd_pcm_hw_params_get_buffer_size, "", 0, params, size);
}

int snd_pcm_hw_params_get_buffer_time(const snd_pcm_hw_params_t* params, unsigned int* time, int* dir)
{
    ALSA_INTERPOSE(snd_pcm_hw_params_get_buffer_time, "", 0, params, time, dir);
}

int snd_pcm_hw_params_set_period_time_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* time, int* dir)
{
    // Recorded like the buffer time, with the value asked for, so a test can check what the module
    // falls back to.
    ALSA_INTERPOSE(snd_pcm_hw_params_set_period_time_near, alsa_test::target_of(pcm), *time, pcm, params, time, dir);
}

int snd_pcm_hw_params_get_period_size(const snd_pcm_hw_params_t* params, snd_pcm_uframes_t* size, int* dir)
{
    ALSA_INTERPOSE(snd_pcm_hw_params_get_period_size, "", 0, params, size, dir);
}

int snd_pcm_hw_params(snd_pcm_t* pcm, snd_pcm_hw_params_t* params)
{
    ALSA_INTERPOSE(snd_pcm_hw_params, alsa_test::target_of(pcm), 0, pcm, params);
}

int snd_pcm_sw_params_malloc(snd_pcm_sw_params_t** params)
{
    ALSA_INTERPOSE(snd_pcm_sw_params_malloc, "", 0, params);
}

void snd_pcm_sw_params_free(snd_pcm_sw_params_t* params)
{
    // Recorded so that the mallocs and frees can be counted against each other.
    ALSA_INTERPOSE_VOID(snd_pcm_sw_params_free, params);
}

int snd_pcm_sw_params_current(snd_pcm_t* pcm, snd_pcm_sw_params_t* params)
{
    ALSA_INTERPOSE(snd_pcm_sw_params_current, alsa_test::target_of(pcm), 0, pcm, params);
}

int snd_pcm_sw_params_set_start_threshold(snd_pcm_t* pcm, snd_pcm_sw_params_t* params, snd_pcm_uframes_t val)
{
    // The threshold is passed by value, so the recorded request is exactly what alsa-lib receives.
    ALSA_INTERPOSE(snd_pcm_sw_params_set_start_threshold, alsa_test::target_of(pcm), val, pcm, params, val);
}

int snd_pcm_sw_params_set_stop_threshold(snd_pcm_t* pcm, snd_pcm_sw_params_t* params, snd_pcm_uframes_t val)
{
    ALSA_INTERPOSE(snd_pcm_sw_params_set_stop_threshold, alsa_test::target_of(pcm), val, pcm, params, val);
}

int snd_pcm_sw_params_set_avail_min(snd_pcm_t* pcm, snd_pcm_sw_params_t* params, snd_pcm_uframes_t val)
{
    ALSA_INTERPOSE(snd_pcm_sw_params_set_avail_min, alsa_test::target_of(pcm), val, pcm, params, val);
}

int snd_pcm_sw_params(snd_pcm_t* pcm, snd_pcm_sw_params_t* params)
{
    // Applies the whole record, so no single value stands for the request and 0 is stored.
    ALSA_INTERPOSE(snd_pcm_sw_params, alsa_test::target_of(pcm), 0, pcm, params);
}

} // extern "C"
