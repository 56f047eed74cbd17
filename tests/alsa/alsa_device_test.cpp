// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The module record, the default handles and the stream operations open, close and route.
#include "alsa_fixture.h"

#include "alsa_priv.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

namespace alsa_test {
namespace {

using android::alsa_handle_t;
using tavrin_test::LogLine;

using AlsaDevice = AlsaTest;

// The names passed to snd_pcm_open since the last reset_calls, in call order. Failed tries are in
// the list too, because a call is recorded before its outcome is known.
std::vector<std::string> opened_names()
{
    std::vector<std::string> names;
    for (const AlsaCall& c : module_calls("snd_pcm_open"))
        names.push_back(c.target);
    return names;
}

// The names of the recorded calls alone, in order, so that a test can compare a whole sequence,
// such as drain before close.
std::vector<std::string> call_functions()
{
    std::vector<std::string> functions;
    for (const AlsaCall& c : module_calls())
        functions.push_back(c.call);
    return functions;
}

// The state init gives a handle, which close and an open that found no PCM must both restore.
void expect_closed(const alsa_handle_t& h)
{
    EXPECT_EQ(h.pcm, nullptr);
    EXPECT_EQ(h.openDevices, 0u);
    EXPECT_EQ(h.openMode, 0);
}

TEST_F(AlsaDevice, DeviceRecord)
{
    EXPECT_EQ(device_->common.tag, static_cast<uint32_t>(HARDWARE_DEVICE_TAG));
    EXPECT_EQ(device_->common.version, 0u);
    EXPECT_EQ(device_->common.module, module_);
    for (uint32_t word : device_->common.reserved)
        EXPECT_EQ(word, 0u);
    EXPECT_NE(device_->init, nullptr);
    EXPECT_NE(device_->open, nullptr);
    EXPECT_NE(device_->close, nullptr);
    EXPECT_NE(device_->route, nullptr);
}

TEST_F(AlsaDevice, InitReplacesTheListWithTheTwoDefaults)
{
    android::ALSAHandleList list;
    alsa_handle_t stale = {};
    // Three stale entries make the list longer than the expected result: an init that only
    // appended would leave five.
    for (uint32_t devices : {0x1u, 0x2u, 0x40000u}) {
        stale.devices = devices;
        list.push_back(stale);
    }

    ASSERT_EQ(device_->init(device_, list), 0);

    ASSERT_EQ(list.size(), 2u);
    // Output first, then input: default_handle picks a handle by this position. Both references
    // point into the list, so it must stay unchanged while they are used.
    const alsa_handle_t& out = *list.begin();
    const alsa_handle_t& in = *++list.begin();
    EXPECT_EQ(out.module, device_);
    // This mask shares no bit with the input's 0x83FF0000. The tests open the output with 0x2,
    // which lies here, and the input with 0x40000, which lies there.
    EXPECT_EQ(out.devices, 0x00008FFFu);
    EXPECT_EQ(out.format, SND_PCM_FORMAT_S16_LE);
    EXPECT_EQ(out.channels, 2u);
    EXPECT_EQ(out.sampleRate, 44100u);
    // The time one buffer lasts, in whole microseconds: 512 * 1000000 / 44100 = 11609.97, cut to
    // 11609. The input's works out exactly: 4096 * 1000000 / 8000 = 512000.
    EXPECT_EQ(out.latency, 11609u);
    EXPECT_EQ(out.bufferSize, 512u);
    EXPECT_EQ(in.module, device_);
    EXPECT_EQ(in.devices, 0x83FF0000u);
    EXPECT_EQ(in.format, SND_PCM_FORMAT_S16_LE);
    EXPECT_EQ(in.channels, 1u);
    EXPECT_EQ(in.sampleRate, 8000u);
    EXPECT_EQ(in.latency, 512000u);
    EXPECT_EQ(in.bufferSize, 4096u);
    for (const alsa_handle_t* h : {&out, &in}) {
        expect_closed(*h);
        EXPECT_EQ(h->privateData, nullptr);
    }
}

// The buffer size of a default handle is cut down to its highest set bit.
TEST(AlsaBufferSizeRule, PowerOfTwoFloor)
{
    // Zero has no set bit and stays zero, an exact power is kept, and 1023 falls to 512, not up to
    // the nearer 1024. The last row sets the top bit of a 32-bit value, where doubling a power
    // until it passes the size would overflow.
    const struct {
        snd_pcm_uframes_t size, expected;
    } cases[] = {{0, 0}, {1, 1}, {512, 512}, {600, 512}, {1023, 512}, {4097, 4096}, {0x80000001u, 0x80000000u}};
    for (const auto& c : cases)
        EXPECT_EQ(android::power_of_two_floor(c.size), c.expected) << c.size;
}

// Which names open tries, in order, against configurations that define only some of them.
struct FallbackCase {
    const char* what;
    const char* config;
    // Every name up to and including the one that opens, so the last entry is also the name
    // expected in the log.
    std::vector<std::string> tried;
};

const FallbackCase kFallbacks[] = {
    {"only default",
     "pcm.!default \"SimCard\"\n",
     {"AndroidOut_Speaker_normal", "AndroidOut_Speaker", "AndroidOut", "default"}},
    {"the speaker in any mode",
     "pcm.AndroidOut_Speaker \"SimCard\"\n",
     {"AndroidOut_Speaker_normal", "AndroidOut_Speaker"}},
    {"the exact name", "pcm.AndroidOut_Speaker_normal \"SimCard\"\n", {"AndroidOut_Speaker_normal"}},
};

TEST_F(AlsaDevice, OpenShortensTheNameThenTriesDefault)
{
    for (const FallbackCase& c : kFallbacks) {
        SCOPED_TRACE(c.what);
        // The host configuration is left out because it defines AndroidOut_Speaker_normal, which
        // would end every search at the first name.
        write_config(c.config, false);
        // All rows share one call record, so the previous row's opens and close must go first.
        reset_calls();
        alsa_handle_t h = default_handle(0);

        ASSERT_EQ(device_->open(&h, 0x2, 0), 0);
        EXPECT_EQ(opened_names(), c.tried);
        EXPECT_NE(h.pcm, nullptr);
        EXPECT_EQ(h.openDevices, 0x2u);
        EXPECT_EQ(h.openMode, 0);
        std::vector<LogLine> log = module_log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(),
                  (LogLine{ANDROID_LOG_DEBUG, "ALSAModule", "open called for devices 00000002 in mode 0..."}));
        // The closing line names the PCM that did open, not the name first asked for.
        EXPECT_EQ(log.back(),
                  (LogLine{ANDROID_LOG_INFO, "ALSAModule", "Initialized ALSA PLAYBACK device " + c.tried.back()}));

        EXPECT_EQ(device_->close(&h), 0);
        expect_closed(h);
    }
}

// Whatever alsa-lib's own error for "default" is, the result is that no device opened.
TEST_F(AlsaDevice, NothingOpensGivesNoDevice)
{
    const struct {
        const char* what;
        const char* config;
    } cases[] = {
        {"a card that is not there", "pcm.!default \"SimCardAbsent\"\n"},
        {"an undefined default", "pcm.!default \"NoSuchPcm\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_config(c.config, false);
        reset_calls();
        clear_log();
        alsa_handle_t h = default_handle(0);
        h.openDevices = 0x2; // left over: open must clear it with the PCM it closes first
        h.openMode = 1;

        EXPECT_EQ(device_->open(&h, 0x2, 0), -ENODEV);

        std::vector<AlsaCall> opens = module_calls("snd_pcm_open");
        // Three names, each one part shorter than the last, and then "default".
        ASSERT_EQ(opens.size(), 4u);
        EXPECT_EQ(opens.back().target, "default");
        // The log keeps alsa-lib's text for the last failed open, while the caller gets -ENODEV
        // whatever that error was.
        EXPECT_EQ(module_log().back(),
                  (LogLine{ANDROID_LOG_ERROR, "ALSAModule",
                           "Failed to Initialize any ALSA PLAYBACK device: " + alsa_error(opens.back().result)}));
        expect_closed(h);
    }
    // The second case is worth having only while alsa-lib's error there is not -19 itself.
    EXPECT_NE(module_calls("snd_pcm_open").back().result, -ENODEV);
}

// The output and the input opened from two threads at once each get the PCM they get alone:
// the name each open builds and shortens is not overwritten by the other.
TEST_F(AlsaDevice, ConcurrentOpensKeepTheirNames)
{
    // Neither full name with its mode suffix is defined, so each open has to shorten its name once
    // before it succeeds. That gives the other thread time to disturb a shared name.
    write_config("pcm.AndroidOut_Speaker \"SimCard\"\npcm.AndroidIn_Microphone \"SimCard\"\n", false);
    constexpr int kOpens = 150;
    struct Stream {
        alsa_handle_t handle;
        unsigned int devices;
        const char* expected;
        // Written by the one thread that owns this Stream and read after the join, so it needs no
        // lock.
        int wrong = 0;
    } streams[] = {
        {default_handle(0), 0x2, "AndroidOut_Speaker"},
        {default_handle(1), 0x40000, "AndroidIn_Microphone"},
    };
    auto run = [this](Stream* s) {
        for (int i = 0; i < kOpens; i++) {
            int err = device_->open(&s->handle, s->devices, 0);
            // The null check must come before snd_pcm_name, which needs an open PCM.
            if (err != 0 || !s->handle.pcm || strcmp(snd_pcm_name(s->handle.pcm), s->expected) != 0)
                s->wrong++;
            // Closing also after a failed open is fine, since close does nothing on a handle
            // without a PCM.
            device_->close(&s->handle);
        }
    };
    std::thread output(run, &streams[0]);
    std::thread input(run, &streams[1]);
    // Both threads use the local streams array, so they must end before it is read or goes out of
    // scope.
    output.join();
    input.join();
    for (const Stream& s : streams)
        EXPECT_EQ(s.wrong, 0) << s.expected;
}

TEST_F(AlsaDevice, RouteReopensOnlyWhenSomethingChanged)
{
    alsa_handle_t h = default_handle(0);
    ASSERT_EQ(device_->route(&h, 0x2, 0), 0) << "a closed handle is opened";
    EXPECT_EQ(opened_names().front(), "AndroidOut_Speaker_normal");
    EXPECT_EQ(module_log().front(),
              (LogLine{ANDROID_LOG_DEBUG, "ALSAModule", "route called for devices 00000002 in mode 0..."}));

    reset_calls();
    EXPECT_EQ(device_->route(&h, 0x2, 0), 0);
    EXPECT_TRUE(module_calls().empty()) << "the same devices and mode need no ALSA call";

    // Only the mode changes here, yet the name depends on it: the suffix goes from _normal to
    // _ringtone, so a different PCM is needed.
    EXPECT_EQ(device_->route(&h, 0x2, 1), 0);
    std::vector<std::string> calls = call_functions();
    // Guards the iterator arithmetic below. The parameter calls that follow the open are not
    // compared.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"snd_pcm_drain", "snd_pcm_close", "snd_pcm_open"}))
        << "the old PCM is drained and closed before the new name is opened";
    EXPECT_EQ(opened_names().front(), "AndroidOut_Speaker_ringtone");
    EXPECT_EQ(h.openMode, 1);

    EXPECT_EQ(device_->close(&h), 0);
}

TEST_F(AlsaDevice, CloseOnAClosedHandleDoesNothing)
{
    alsa_handle_t h = default_handle(1);
    EXPECT_EQ(device_->close(&h), 0);
    EXPECT_TRUE(module_calls().empty());
}

// close drains first and reports what snd_pcm_close returns, not what the drain does.
TEST_F(AlsaDevice, CloseReportsTheCloseResult)
{
    const struct {
        const char* fail;
        int expected;
    } cases[] = {{"snd_pcm_drain", 0}, {"snd_pcm_close", -EIO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        alsa_handle_t h = default_handle(0);
        ASSERT_EQ(device_->open(&h, 0x2, 0), 0);
        // reset_calls drops the armed faults as well, so it has to come before fail.
        reset_calls();
        fail(c.fail, "*", -EIO);

        EXPECT_EQ(device_->close(&h), c.expected);
        EXPECT_EQ(call_functions(), (std::vector<std::string>{"snd_pcm_drain", "snd_pcm_close"}));
        // The handle is emptied even when -EIO is returned, so a caller cannot close the same PCM
        // twice.
        expect_closed(h);
    }
}

TEST_F(AlsaDevice, FailedConfigurationLeavesThePcmOpen)
{
    alsa_handle_t h = default_handle(0);
    // This call comes after snd_pcm_open has succeeded, so the failure meets a handle that already
    // holds a PCM.
    fail("snd_pcm_hw_params_any", "*", -EIO);

    EXPECT_EQ(device_->open(&h, 0x2, 0), -EIO);
    EXPECT_NE(h.pcm, nullptr);
    EXPECT_EQ(h.openDevices, 0x2u);
    EXPECT_EQ(module_log().back(),
              (LogLine{ANDROID_LOG_INFO, "ALSAModule", "Initialized ALSA PLAYBACK device AndroidOut_Speaker_normal"}));
    EXPECT_TRUE(module_calls("snd_pcm_sw_params_current").empty()) << "no software pass after a failed hardware pass";

    reset_calls();
    // The devices and mode already match the handle, so route returns 0 and does not try the
    // failed configuration again.
    EXPECT_EQ(device_->route(&h, 0x2, 0), 0);
    EXPECT_TRUE(module_calls().empty());
    EXPECT_EQ(device_->close(&h), 0);
}

// The host configuration writes what is played on the speaker into a WAV file.
TEST_F(AlsaDevice, PlaybackReachesTheHostWavFile)
{
    alsa_handle_t h = default_handle(0);
    ASSERT_EQ(device_->open(&h, 0x2, 0), 0);
    // 4410 frames of two samples, a tenth of a second at 44100 Hz. snd_pcm_writei counts frames,
    // not samples.
    std::vector<int16_t> frames(4410 * 2, 1000);
    EXPECT_EQ(snd_pcm_writei(h.pcm, frames.data(), 4410), 4410);
    // Close before looking at the file, so that what is still buffered has been drained into it.
    EXPECT_EQ(device_->close(&h), 0);

    struct stat st;
    ASSERT_EQ(stat((home_ + "/speaker-normal.wav").c_str(), &st), 0);
    // A frame is two 16-bit samples, 4 bytes, so the size is 44 + 17640 = 17684.
    EXPECT_EQ(st.st_size, 44 + 4410 * 4) << "a WAV header and every frame";
}

} // namespace
} // namespace alsa_test
