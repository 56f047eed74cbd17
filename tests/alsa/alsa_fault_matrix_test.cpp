// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The module's open, route, parameter set-up and close with each alsa-lib call failed in turn:
// every row ends with the module's own result, the line or the fall-back the module has for
// that call, and no PCM, parameter record or descriptor left behind.
#include "alsa_fixture.h"
#include "fault_matrix.h"

#include <fd_count.h>

#include <errno.h>

#include <map>
#include <string>
#include <vector>

namespace alsa_test {
namespace {

using android::alsa_handle_t;
using fault_matrix::step;
using tavrin_test::LogLine;

constexpr int kFault = -EIO;

// What the module does when a call fails.
enum class Reaction {
    NextName,   // tries the next, shorter name (or "default")
    ErrorLine,  // logs an error line with alsa-lib's text for the result
    Silent,     // no line: the result is ignored or handed back
    PeriodTime, // no line: the latency is set up from the period time instead
};

const std::map<std::string, Reaction> kReactions = {
    {"snd_pcm_open", Reaction::NextName},
    {"snd_pcm_drain", Reaction::Silent},
    {"snd_pcm_close", Reaction::Silent},
    {"snd_pcm_hw_params_set_buffer_time_near", Reaction::PeriodTime},
};

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Failing an allocation of a parameter record ends the process by design (see
// AlsaParams.RecordAllocationFailureIsFatal); the frees cannot fail.
bool failable(const std::string& call)
{
    return !ends_with(call, "_malloc") && !ends_with(call, "_free");
}

// The module's alsa-lib calls, as the matrix records and fails them.
class ModuleCalls : public fault_matrix::Calls {
public:
    void start_recording() override { reset_calls(); }
    std::vector<simk::Call> stop_recording() override
    {
        std::vector<simk::Call> recorded;
        for (const AlsaCall& c : module_calls())
            if (failable(c.call))
                recorded.push_back({c.call, c.target, 0});
        return recorded;
    }
    void fail(const simk::Call& call, int count, int skip) override
    {
        alsa_test::fail(call.call, call.target, kFault, count, skip);
    }
    void clear_faults() override { alsa_test::clear_faults(); }
};

int count(const std::vector<AlsaCall>& calls, const std::string& call, bool succeeded_only = false)
{
    int n = 0;
    for (const AlsaCall& c : calls)
        n += c.call == call && (!succeeded_only || c.result == 0);
    return n;
}

// What the module made of each injected failure, against its reaction to that call.
std::string check_reactions(const std::vector<AlsaCall>& calls, const std::vector<LogLine>& log)
{
    std::string problems;
    int error_lines_for_fault = 0;
    for (const LogLine& line : log)
        error_lines_for_fault += line.prio == ANDROID_LOG_ERROR && ends_with(line.text, " " + alsa_error(kFault)) &&
                                 line.text.find(": ") != std::string::npos;
    int wanted_lines = 0;
    for (size_t i = 0; i < calls.size(); i++) {
        const AlsaCall& c = calls[i];
        if (!c.injected)
            continue;
        auto it = kReactions.find(c.call);
        const Reaction reaction = it == kReactions.end() ? Reaction::ErrorLine : it->second;
        const AlsaCall* next = i + 1 < calls.size() ? &calls[i + 1] : nullptr;
        switch (reaction) {
        case Reaction::NextName: {
            size_t cut = c.target.rfind('_');
            const std::string shorter = cut == std::string::npos ? "default" : c.target.substr(0, cut);
            if (c.target != "default" && (!next || next->call != "snd_pcm_open" || next->target != shorter))
                problems += "no open of " + shorter + " after " + c.target + " failed; ";
            break;
        }
        case Reaction::ErrorLine:
            wanted_lines++;
            break;
        case Reaction::Silent:
            if (c.call == "snd_pcm_drain" && (!next || next->call != "snd_pcm_close"))
                problems += "no close after a failed drain; ";
            break;
        case Reaction::PeriodTime:
            if (!next || next->call != "snd_pcm_hw_params_set_period_time_near")
                problems += "no period time after a failed buffer time; ";
            break;
        }
    }
    if (error_lines_for_fault != wanted_lines)
        problems += std::to_string(error_lines_for_fault) + " error lines with the failure's text, not " +
                    std::to_string(wanted_lines) + "; ";
    return problems;
}

using AlsaFaultMatrix = AlsaTest;

// The speaker opened, routed to it again, re-routed to the headset, the microphone opened, and
// both closed.
TEST_F(AlsaFaultMatrix, EveryCallOfOpenRouteAndCloseFailed)
{
    ModuleCalls source;
    auto scenario = [this](fault_matrix::Window& w) {
        alsa_handle_t out = default_handle(0);
        alsa_handle_t in = default_handle(1);
        const int fds = tavrin_test::open_fd_count();
        clear_log();
        std::string problems;
        w.begin();
        step(w, &problems, "open speaker", device_->open(&out, 0x2, 0), 0, {kFault});
        step(w, &problems, "route speaker again", device_->route(&out, 0x2, 0), 0, {kFault});
        step(w, &problems, "route headset", device_->route(&out, 0x4, 0), 0, {kFault});
        step(w, &problems, "open microphone", device_->open(&in, 0x40000, 0), 0, {kFault});
        step(w, &problems, "close headset", device_->close(&out), 0, {kFault});
        step(w, &problems, "close microphone", device_->close(&in), 0, {kFault});
        w.end();

        const std::vector<AlsaCall> calls = module_calls();
        const std::vector<LogLine> log = module_log();
        if (!w.clean())
            problems += check_reactions(calls, log);
        int initialized = 0;
        for (const LogLine& line : log) {
            if (line.prio > ANDROID_LOG_ERROR || (w.clean() && line.prio == ANDROID_LOG_ERROR))
                problems += "logged at " + std::to_string(line.prio) + ": " + line.text + "; ";
            initialized += line.prio == ANDROID_LOG_INFO && line.text.rfind("Initialized ALSA ", 0) == 0;
        }
        const int opened = count(calls, "snd_pcm_open", true);
        if (initialized != opened)
            problems += std::to_string(opened) + " PCMs opened, " + std::to_string(initialized) + " lines for them; ";
        if (int left = opened - count(calls, "snd_pcm_close"))
            problems += std::to_string(left) + " PCMs left open; ";
        for (const char* kind : {"hw", "sw"}) {
            const std::string prefix = std::string("snd_pcm_") + kind + "_params_";
            if (count(calls, prefix + "malloc") != count(calls, prefix + "free"))
                problems += std::string(kind) + " parameter record not freed; ";
        }
        if (int left = tavrin_test::open_fd_count() - fds)
            problems += std::to_string(left) + " descriptors left open; ";
        return problems;
    };
    EXPECT_GT(fault_matrix::run(scenario, source), 40u);
}

} // namespace
} // namespace alsa_test
