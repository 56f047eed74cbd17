// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The demo's audio layer, run as a program of the target on the host configuration.
#include "alsa_fixture.h"

#include <process.h>

#include <fstream>

namespace alsa_test {
namespace {

using AlsaAudioLayer = AlsaTest;

constexpr int kProgramTimeout = 20000; /* ms; it plays a second of sound first */

std::vector<std::string> audio_layer(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = tavrin_test::target_command(tavrin_test::build_path("tools/audio-layer"));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEST_F(AlsaAudioLayer, TheSpeakerWavHoldsTheTonePlayed)
{
    std::string wav = home_ + "/speaker-normal.wav";
    tavrin_test::ProcessOptions options;
    options.set_env = {"HOME=" + home_, "TAVRIN_AUDIO_DIR=" + home_};

    tavrin_test::ProcessResult r = tavrin_test::run(audio_layer({wav}), options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(wav + ": 440.0 Hz\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Initialized ALSA PLAYBACK device AndroidOut_Headset_incall"), std::string::npos) << r.err;
}

TEST_F(AlsaAudioLayer, Usage)
{
    tavrin_test::ProcessResult usage = tavrin_test::run(audio_layer({}));
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.rfind("usage: audio-layer WAV\n", 0), 0u) << usage.err;
}

// Whatever the path names, the program ends with a message saying what is wrong with it:
// no hang on a chunk size that would wrap the position, no abort on a directory or on a
// device that never ends.
TEST_F(AlsaAudioLayer, PathsThatHoldNoWav)
{
    std::string header_only = home_ + "/wrapping.wav";
    // "RIFF", size, "WAVE", then a chunk header claiming 0xFFFFFFF8 bytes.
    const char wrapping[20] = {'R', 'I', 'F', 'F', 12,  0,   0,      0,      'W',    'A',
                               'V', 'E', 'j', 'u', 'n', 'k', '\xF8', '\xFF', '\xFF', '\xFF'};
    std::ofstream(header_only, std::ios::binary).write(wrapping, sizeof(wrapping));
    std::string text = home_ + "/text.wav";
    std::ofstream(text) << "not a sound\n";

    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {home_ + "/none.wav", "No such file or directory"},
        {text, "not a 16-bit PCM WAV file"},
        {header_only, "not a 16-bit PCM WAV file"},
        {home_, "Is a directory"},
        {"/dev/zero", "too long for a WAV file of this demo (more than 16 MiB)"},
    };
    tavrin_test::ProcessOptions options;
    options.set_env = {"HOME=" + home_, "TAVRIN_AUDIO_DIR=" + home_};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        tavrin_test::ProcessResult r = tavrin_test::run(audio_layer({c.path}), options, kProgramTimeout);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("audio-layer: " + c.path + ": " + c.message + "\n"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace alsa_test
