// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The hardware and software parameter passes on simulated cards, and each step's failure.
#include "alsa_fixture.h"

#include <log/log_capture.h>

#include <errno.h>

#include <string>
#include <vector>

namespace alsa_test {
namespace {

using android::alsa_handle_t;
using tavrin_test::LogLine;

// Each test works on one handle at a time: handle_on opens it, the test changes its fields or
// injects faults, a parameter pass runs, and close_pcm ends it. A test that loops over cases
// closes the PCM at the end of each turn, since the next handle_on overwrites the handle.
class AlsaParams : public AlsaTest {
protected:
    void TearDown() override
    {
        // A failed ASSERT leaves the test body before its own close_pcm, so a PCM still open is
        // closed here, ahead of the base class's teardown.
        close_pcm();
        AlsaTest::TearDown();
    }

    void close_pcm()
    {
        // Keeps this close out of the recorded calls and out of reach of a fault still set on
        // snd_pcm_close.
        TestSide own;
        if (handle_.pcm)
            snd_pcm_close(handle_.pcm);
        // Clearing the pointer makes a second close_pcm do nothing, so a test may close the PCM
        // itself and TearDown still runs without closing it twice.
        handle_.pcm = nullptr;
    }

    // The default output (index 0) or input handle on a PCM opened from the configuration.
    alsa_handle_t& handle_on(const char* pcm, int index = 0)
    {
        handle_ = default_handle(index);
        handle_.pcm = open_pcm(pcm, index == 0 ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE);
        // Drops what opening the PCM recorded and logged, so the tests see only the pass. This
        // forgets the faults as well, so a test must call fail() after handle_on, never before.
        reset_calls();
        clear_log();
        return handle_;
    }

    // The error lines of the pass.
    std::vector<std::string> errors() const
    {
        // Warnings and debug lines are left out, so a test can compare the whole list and so prove
        // that no further error was logged.
        std::vector<std::string> texts;
        for (const LogLine& l : module_log())
            if (l.prio == ANDROID_LOG_ERROR)
                texts.push_back(l.text);
        return texts;
    }

    bool logged(int prio, const std::string& text) const
    {
        // The whole text has to match, but the tag is not compared.
        for (const LogLine& l : module_log())
            if (l.prio == prio && l.text == text)
                return true;
        return false;
    }

    // Every parameter record the pass allocated was freed.
    void expect_records_freed(const char* kind)
    {
        // The kind, "hw" or "sw", is spliced into the function names. The calls are counted since
        // the last reset, so two passes of the same kind without a reset between them would give 2
        // and fail.
        EXPECT_EQ(module_calls(std::string("snd_pcm_") + kind + "_params_malloc").size(), 1u);
        EXPECT_EQ(module_calls(std::string("snd_pcm_") + kind + "_params_free").size(), 1u);
    }

    // Starts zeroed, so that close_pcm finds a null PCM when a test never opened one.
    alsa_handle_t handle_ = {};
};

TEST_F(AlsaParams, DefaultOutputOnACardThatTakesEverything)
{
    alsa_handle_t& h = handle_on("SimCard");
    ASSERT_EQ(fn_.setHardwareParams(&h), 0);

    // From here the test queries the PCM itself. Without this guard its own record would be
    // counted too, and expect_records_freed below would find two allocations instead of one.
    TestSide own;
    snd_pcm_uframes_t buffer = 0, period = 0;
    ASSERT_EQ(snd_pcm_get_params(h.pcm, &buffer, &period), 0);
    snd_pcm_hw_params_t* current;
    ASSERT_EQ(snd_pcm_hw_params_malloc(&current), 0);
    ASSERT_EQ(snd_pcm_hw_params_current(h.pcm, current), 0);
    unsigned int buffer_time = 0;
    EXPECT_EQ(snd_pcm_hw_params_get_buffer_time(current, &buffer_time, nullptr), 0);
    snd_pcm_hw_params_free(current);

    // The handle must hold what the PCM really settled on, the buffer in frames and the latency in
    // microseconds, so both are compared with values read back from alsa-lib.
    EXPECT_EQ(h.bufferSize, buffer);
    EXPECT_EQ(h.latency, buffer_time);
    EXPECT_EQ(h.sampleRate, 44100u);
    const std::vector<LogLine> expected = {
        {ANDROID_LOG_DEBUG, "ALSAModule", "Set PLAYBACK PCM format to S16_LE (Signed 16 bit Little Endian)"},
        {ANDROID_LOG_DEBUG, "ALSAModule", "Using 2 channels for PLAYBACK."},
        {ANDROID_LOG_DEBUG, "ALSAModule", "Set PLAYBACK sample rate to 44100 HZ"},
        {ANDROID_LOG_DEBUG, "ALSAModule", "Buffer size: " + std::to_string(buffer)},
        {ANDROID_LOG_DEBUG, "ALSAModule", "Latency: " + std::to_string(buffer_time)},
    };
    // Compares the complete log, so an extra line, a missing one or a changed order fails as well.
    EXPECT_EQ(module_log(), expected);
    EXPECT_EQ(module_calls("snd_pcm_hw_params_set_period_time_near").at(0).requested, buffer_time / 4);
    expect_records_freed("hw");
}

TEST_F(AlsaParams, CardAt48000OnlyKeepsTheRequestedRate)
{
    alsa_handle_t& h = handle_on("SimCard48k");
    EXPECT_EQ(fn_.setHardwareParams(&h), 0);
    // The card's nearest rate is accepted with a warning only, and the handle goes on showing
    // 44100 rather than the 48000 in use.
    EXPECT_TRUE(logged(ANDROID_LOG_WARN, "Requested rate (44100 HZ) does not match actual rate (48000 HZ)"));
    EXPECT_EQ(h.sampleRate, 44100u);
}

TEST_F(AlsaParams, RefusedRateIsReportedAndThePassGoesOn)
{
    alsa_handle_t& h = handle_on("SimCard48k");
    fail("snd_pcm_hw_params_set_rate_near", "*", -EINVAL);
    EXPECT_EQ(fn_.setHardwareParams(&h), 0);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"Unable to set PLAYBACK sample rate to 44100: " + alsa_error(-EINVAL)}));
    // The rate is the one refused step here that does not end the pass: the result stays 0
    // although an error line was logged.
    EXPECT_EQ(module_calls("snd_pcm_hw_params").size(), 1u) << "the pass reached the commit";
}

// Without a buffer time the buffer holds four periods, but never less than the handle asks for.
TEST_F(AlsaParams, BufferFromPeriodsWhenTheBufferTimeIsRefused)
{
    // The default handle asks for 512 frames. With periods of 100, four make 400, which is below
    // 512, so 512 is requested; with periods of 200, four make 800, which is requested as it is.
    const struct {
        const char* card;
        snd_pcm_uframes_t period, requested;
    } cases[] = {{"SimCard100", 100, 512}, {"SimCard200", 200, 800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        alsa_handle_t& h = handle_on(c.card);
        fail("snd_pcm_hw_params_set_buffer_time_near", "*", -EINVAL);

        EXPECT_EQ(fn_.setHardwareParams(&h), 0);
        EXPECT_TRUE(errors().empty()) << "a refused buffer time is not an error";
        // 512 frames at 44100 Hz last 11609 whole microseconds, and a quarter of that, 2902, is
        // asked for as the period time.
        EXPECT_EQ(module_calls("snd_pcm_hw_params_set_period_time_near").at(0).requested, 11609u / 4);
        std::vector<AlsaCall> sizes = module_calls("snd_pcm_hw_params_set_buffer_size_near");
        // The first request is the handle's own size, made before the buffer time is tried; the
        // second is the one worked out from the periods. The ASSERT also guards the index below.
        ASSERT_EQ(sizes.size(), 2u);
        EXPECT_EQ(sizes[1].requested, c.requested);
        snd_pcm_uframes_t buffer = 0, period = 0;
        ASSERT_EQ(snd_pcm_get_params(h.pcm, &buffer, &period), 0);
        EXPECT_EQ(period, c.period);
        EXPECT_EQ(h.bufferSize, buffer);

        close_pcm();
    }
}

// The texts a format without a name shows: out of range, and the gaps (29, 30) alsa-lib has no
// name for; the last format it names keeps its name. alsa-lib decides on a format it knows; one
// it has no bit for is refused before alsa-lib, which would abort on it.
TEST_F(AlsaParams, FormatsWithoutANameAreDescribedAsInvalid)
{
    // The default description serves every format without a name, and only 43 replaces it. Where
    // reaches_alsa is false, snd_pcm_hw_params_set_format must not be called at all.
    const struct {
        int format;
        bool reaches_alsa;
        std::string described = "UNKNOWN (Invalid Format)";
    } cases[] = {{-1, false}, {29, true},
                 {30, true},  {43, true, "U18_3BE (Unsigned 18 bit Big Endian in 3bytes)"},
                 {44, true},  {SND_PCM_FORMAT_LAST + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        alsa_handle_t& h = handle_on("SimCard");
        h.format = static_cast<snd_pcm_format_t>(c.format);

        int err = fn_.setHardwareParams(&h);
        EXPECT_LT(err, 0);
        // Only the refusal made ahead of alsa-lib has a fixed code. For the others any negative
        // result will do, but the error line must carry the text of that same result.
        if (!c.reaches_alsa) {
            EXPECT_EQ(err, -EINVAL);
        }
        EXPECT_EQ(module_calls("snd_pcm_hw_params_set_format").size(), c.reaches_alsa ? 1u : 0u);
        EXPECT_EQ(errors(),
                  (std::vector<std::string>{"Unable to configure PCM format " + c.described + ": " + alsa_error(err)}));
        close_pcm();
        reset_calls();
    }
}

TEST_F(AlsaParams, ChannelWordFollowsTheCount)
{
    for (unsigned int channels : {1u, 2u}) {
        alsa_handle_t& h = handle_on("SimCard");
        h.channels = channels;
        EXPECT_EQ(fn_.setHardwareParams(&h), 0);
        EXPECT_TRUE(logged(ANDROID_LOG_DEBUG,
                           channels == 1 ? "Using 1 channel for PLAYBACK." : "Using 2 channels for PLAYBACK."));
        close_pcm();
    }
}

// One row of the failure tables. Each listed function fails once, after letting the given number
// of its calls through. Two entries steer the pass: refusing the buffer time leads it to the
// periods, where snd_pcm_hw_params_set_buffer_size_near is called a second time, so a skip of 1
// hits that call and not the first.
struct StepFailure {
    const char* step;
    std::vector<std::pair<std::string, int>> fail; // function and how many of its calls pass first
    std::string line;                              // before ": <error text>"
};

// Each step of the hardware pass ends it with its own result and line, the record freed.
const StepFailure kHardwareFailures[] = {
    {"fill", {{"snd_pcm_hw_params_any", 0}}, "Unable to configure hardware:"},
    {"access", {{"snd_pcm_hw_params_set_access", 0}}, "Unable to configure PCM read/write format:"},
    {"format",
     {{"snd_pcm_hw_params_set_format", 0}},
     "Unable to configure PCM format S16_LE (Signed 16 bit Little Endian):"},
    {"channels", {{"snd_pcm_hw_params_set_channels", 0}}, "Unable to set channel count to 2:"},
    {"resampling", {{"snd_pcm_hw_params_set_rate_resample", 0}}, "Unable to disable hardware resampling:"},
    {"buffer size", {{"snd_pcm_hw_params_set_buffer_size_near", 0}}, "Unable to set buffer size to 512: "},
    {"buffer size for latency",
     {{"snd_pcm_hw_params_get_buffer_size", 0}},
     "Unable to get the buffer size for latency:"},
    {"buffer time for latency",
     {{"snd_pcm_hw_params_get_buffer_time", 0}},
     "Unable to get the buffer time for latency:"},
    {"period time", {{"snd_pcm_hw_params_set_period_time_near", 0}}, "Unable to set the period time for latency:"},
    {"period time without buffer time",
     {{"snd_pcm_hw_params_set_buffer_time_near", 0}, {"snd_pcm_hw_params_set_period_time_near", 0}},
     "Unable to set the period time for latency:"},
    {"period size",
     {{"snd_pcm_hw_params_set_buffer_time_near", 0}, {"snd_pcm_hw_params_get_period_size", 0}},
     "Unable to get the period size for latency:"},
    {"buffer size from periods",
     {{"snd_pcm_hw_params_set_buffer_time_near", 0}, {"snd_pcm_hw_params_set_buffer_size_near", 1}},
     "Unable to set the buffer size for latency:"},
    {"commit", {{"snd_pcm_hw_params", 0}}, "Unable to set hardware parameters:"},
};

TEST_F(AlsaParams, EachHardwareStepFailure)
{
    for (const StepFailure& c : kHardwareFailures) {
        SCOPED_TRACE(c.step);
        alsa_handle_t& h = handle_on("SimCard");
        for (const auto& [function, skip] : c.fail)
            fail(function, "*", -EIO, 1, skip);

        EXPECT_EQ(fn_.setHardwareParams(&h), -EIO);
        // Exactly one error line is expected, even in the rows that also refuse the buffer time,
        // as that refusal logs none. The text must match to the character: the "buffer size" row
        // ends in a space of its own, so two spaces stand before its error text.
        EXPECT_EQ(errors(), (std::vector<std::string>{c.line + " " + alsa_error(-EIO)}));
        expect_records_freed("hw");

        close_pcm();
    }
}

// The handle shows the buffer the hardware chose even when the commit then fails.
TEST_F(AlsaParams, HandleUpdatedBeforeTheCommit)
{
    // The 300 set here differs from the 1024 the card yields, so the check shows that the field
    // was rewritten. The latency follows from it: 1024 * 1000000 / 44100 gives 23219 microseconds,
    // rounded down.
    alsa_handle_t& h = handle_on("SimCard256");
    h.bufferSize = 300;
    fail("snd_pcm_hw_params", "*", -EIO);
    EXPECT_EQ(fn_.setHardwareParams(&h), -EIO);
    EXPECT_EQ(h.bufferSize, 1024u);
    EXPECT_EQ(h.latency, 1024u * 1000000 / 44100);
}

TEST_F(AlsaParams, PlaybackThresholds)
{
    alsa_handle_t& h = handle_on("SimCard256");
    h.bufferSize = 1024;
    // The hardware pass has to come first, because alsa-lib gives out software parameters only for
    // a PCM whose hardware parameters are set.
    ASSERT_EQ(fn_.setHardwareParams(&h), 0);
    reset_calls();
    ASSERT_EQ(fn_.setSoftwareParams(&h), 0);

    TestSide own;
    snd_pcm_sw_params_t* sw;
    ASSERT_EQ(snd_pcm_sw_params_malloc(&sw), 0);
    ASSERT_EQ(snd_pcm_sw_params_current(h.pcm, sw), 0);
    snd_pcm_uframes_t start = 0, stop = 0, avail = 0;
    snd_pcm_sw_params_get_start_threshold(sw, &start);
    snd_pcm_sw_params_get_stop_threshold(sw, &stop);
    snd_pcm_sw_params_get_avail_min(sw, &avail);
    snd_pcm_sw_params_free(sw);
    // Playback starts by itself once 1023 frames are queued, one short of the full buffer. It
    // stops when all 1024 are free, that is, when the buffer has run empty, and a waiting writer
    // is woken once 256 are free.
    EXPECT_EQ(start, 1023u);
    EXPECT_EQ(stop, 1024u);
    EXPECT_EQ(avail, 256u);
    EXPECT_TRUE(errors().empty());
    expect_records_freed("sw");
}

TEST_F(AlsaParams, CaptureStartsAtTheFirstFrame)
{
    alsa_handle_t& h = handle_on("SimCard", 1);
    ASSERT_EQ(fn_.setHardwareParams(&h), 0);
    ASSERT_EQ(fn_.setSoftwareParams(&h), 0);
    // alsa-lib starts a prepared capture stream when a read asks for at least the start threshold,
    // so with 1 any read that asks for frames starts it. The value is taken from the recorded
    // call, not read back from the PCM.
    EXPECT_EQ(module_calls("snd_pcm_sw_params_set_start_threshold").at(0).requested, 1u);
}

// The numbers in these lines hold only for the setup of the test below, a 1024 frame buffer on
// SimCard256: the start threshold is 1024 - 1 = 1023.
const StepFailure kSoftwareFailures[] = {
    {"current", {{"snd_pcm_sw_params_current", 0}}, "Unable to get software parameters:"},
    {"start", {{"snd_pcm_sw_params_set_start_threshold", 0}}, "Unable to set start threshold to 1023 frames:"},
    {"stop", {{"snd_pcm_sw_params_set_stop_threshold", 0}}, "Unable to set stop threshold to 1024 frames:"},
    {"avail", {{"snd_pcm_sw_params_set_avail_min", 0}}, "Unable to configure available minimum to 256:"},
    {"commit", {{"snd_pcm_sw_params", 0}}, "Unable to configure software parameters:"},
};

TEST_F(AlsaParams, EachSoftwareStepFailure)
{
    for (const StepFailure& c : kSoftwareFailures) {
        SCOPED_TRACE(c.step);
        alsa_handle_t& h = handle_on("SimCard256");
        h.bufferSize = 1024;
        ASSERT_EQ(fn_.setHardwareParams(&h), 0);
        // The hardware pass must succeed before any fault is set, and its calls and lines are
        // dropped here. The faults follow the reset, which would otherwise erase them.
        reset_calls();
        clear_log();
        for (const auto& [function, skip] : c.fail)
            fail(function, "*", -EIO, 1, skip);

        EXPECT_EQ(fn_.setSoftwareParams(&h), -EIO);
        EXPECT_EQ(errors(), (std::vector<std::string>{c.line + " " + alsa_error(-EIO)}));
        expect_records_freed("sw");

        close_pcm();
    }
}

// A parameter record that cannot be allocated ends the process through the fatal log call,
// whose line goes to standard error.
TEST_F(AlsaParams, RecordAllocationFailureIsFatal)
{
    alsa_handle_t& h = handle_on("SimCard");
    fail("snd_pcm_hw_params_malloc", "*", -ENOMEM);
    // The statement runs in a child process, so the test itself survives the abort. The child
    // turns the log capture off first, because the pattern is matched against its standard error.
    EXPECT_DEATH(
        {
            android_log_set_capture(nullptr, nullptr, 0);
            fn_.setHardwareParams(&h);
        },
        "F/ALSAModule\\([0-9]+\\): Failed to allocate ALSA hardware parameters!");
    // The fault was used up only in the child; this process still holds it until the reset. No
    // hardware pass is needed before the software one, which dies at its allocation.
    reset_calls();
    fail("snd_pcm_sw_params_malloc", "*", -ENOMEM);
    EXPECT_DEATH(
        {
            android_log_set_capture(nullptr, nullptr, 0);
            fn_.setSoftwareParams(&h);
        },
        "F/ALSAModule\\([0-9]+\\): Failed to allocate ALSA software parameters!");
}

} // namespace
} // namespace alsa_test
