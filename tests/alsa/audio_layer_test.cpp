// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The demo's audio layer, run as a program of the target on the host configuration.
#include "alsa_fixture.h"

#include <process.h>

namespace alsa_test {
namespace {

using AlsaAudioLayerTest = AlsaTest;

std::vector<std::string> audio_layer(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = tavrin_test::target_command(tavrin_test::build_path("system/bin/audio-layer"));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEST_F(AlsaAudioLayerTest, TheSpeakerWavHoldsTheTonePlayed)
{
    std::string wav = home_ + "/speaker-normal.wav";
    tavrin_test::ProcessOptions options;
    options.set_env = {"HOME=" + home_, "TAVRIN_AUDIO_DIR=" + home_};

    tavrin_test::ProcessResult r = tavrin_test::run(audio_layer({wav}), options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(wav + ": 440.0 Hz\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Initialized ALSA PLAYBACK device AndroidOut_Headset_incall"), std::string::npos) << r.err;
}

TEST_F(AlsaAudioLayerTest, UsageAndMissingFile)
{
    tavrin_test::ProcessResult usage = tavrin_test::run(audio_layer({}));
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.rfind("usage: audio-layer WAV\n", 0), 0u) << usage.err;

    tavrin_test::ProcessOptions options;
    options.set_env = {"HOME=" + home_, "TAVRIN_AUDIO_DIR=" + home_};
    tavrin_test::ProcessResult missing = tavrin_test::run(audio_layer({home_ + "/none.wav"}), options);
    EXPECT_EQ(missing.status, 1);
}

} // namespace
} // namespace alsa_test
