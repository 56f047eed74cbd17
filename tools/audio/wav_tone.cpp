// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Reads a 16-bit PCM WAV file and measures its tone.
#include "wav_tone.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace audio_demo {

namespace {

uint32_t le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

struct Pcm {
    unsigned int rate = 0;     /* Hz */
    unsigned int channels = 0;
    std::vector<int16_t> first_channel;
};

// Walks the RIFF chunks for "fmt " and "data".
int parse_wav(const std::vector<uint8_t>& file, Pcm* pcm)
{
    if (file.size() < 12 || memcmp(file.data(), "RIFF", 4) != 0 || memcmp(file.data() + 8, "WAVE", 4) != 0)
        return -EINVAL;
    bool have_format = false;
    for (size_t pos = 12; pos + 8 <= file.size();) {
        const uint8_t* chunk = file.data() + pos;
        size_t size = le32(chunk + 4);
        size_t body = pos + 8;
        size_t available = file.size() - body;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || available < 16)
                return -EINVAL;
            if (le16(chunk + 8) != 1 || le16(chunk + 22) != 16) /* PCM, 16 bits */
                return -EINVAL;
            pcm->channels = le16(chunk + 10);
            pcm->rate = le32(chunk + 12);
            have_format = pcm->channels > 0 && pcm->rate > 0;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!have_format)
                return -EINVAL;
            // A writer that stopped early may leave the size unfixed: take what is there.
            size_t bytes = size < available ? size : available;
            size_t frame = 2 * pcm->channels;
            for (size_t off = 0; off + frame <= bytes; off += frame)
                pcm->first_channel.push_back(static_cast<int16_t>(le16(file.data() + body + off)));
            return 0;
        }
        pos = body + size + (size & 1);
    }
    return -EINVAL;
}

} // namespace

int measure_wav_frequency(const std::string& path, double* hz)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return -ENOENT;
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    Pcm pcm;
    if (int err = parse_wav(file, &pcm))
        return err;

    // Rising crossings, placed between samples by linear interpolation.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < pcm.first_channel.size(); i++) {
        int a = pcm.first_channel[i - 1], b = pcm.first_channel[i];
        if (a < 0 && b >= 0) {
            double at = static_cast<double>(i - 1) + static_cast<double>(-a) / (b - a);
            if (first < 0)
                first = at;
            last = at;
            crossings++;
        }
    }
    if (crossings < 2)
        return -ENODATA;
    *hz = (crossings - 1) * pcm.rate / (last - first);
    return 0;
}

} // namespace audio_demo
