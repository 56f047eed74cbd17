// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Reads the samples of a 16-bit PCM WAV file, of a bounded size.
#include "wav_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_demo {

namespace {

constexpr size_t kChunkHeader = 8; /* bytes: id, size */
constexpr size_t kFormatBody = 16; /* bytes of a PCM "fmt " chunk */
constexpr uint16_t kPcmFormat = 1;
constexpr uint16_t kSampleBits = 16;

uint32_t le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// At most kMaxWavBytes of the file, or a negative errno value.
int read_bounded(const std::string& path, std::vector<uint8_t>* file)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return -EISDIR;
    }
    // One byte beyond the limit tells a file that is too long from one that just fits.
    file->resize(kMaxWavBytes + 1);
    size_t have = 0;
    int err = 0;
    while (have < file->size()) {
        ssize_t n = read(fd, file->data() + have, file->size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = -errno;
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
    }
    close(fd);
    if (err)
        return err;
    if (have > kMaxWavBytes)
        return -EFBIG;
    file->resize(have);
    return 0;
}

// Walks the RIFF chunks for "fmt " and "data". Positions are 64-bit, so that no chunk size
// a file can claim wraps them.
int parse_wav(const std::vector<uint8_t>& file, WavSamples* samples)
{
    if (file.size() < 12 || memcmp(file.data(), "RIFF", 4) != 0 || memcmp(file.data() + 8, "WAVE", 4) != 0)
        return kNotWav;
    const uint64_t end = file.size();
    bool have_format = false;
    for (uint64_t pos = 12; pos + kChunkHeader <= end;) {
        const uint8_t* chunk = file.data() + pos;
        uint64_t size = le32(chunk + 4);
        uint64_t body = pos + kChunkHeader;
        uint64_t available = end - body;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (size < kFormatBody || available < kFormatBody)
                return kNotWav;
            if (le16(chunk + 8) != kPcmFormat || le16(chunk + 22) != kSampleBits)
                return kNotWav;
            samples->channels = le16(chunk + 10);
            samples->rate = le32(chunk + 12);
            have_format = samples->channels > 0 && samples->rate > 0;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!have_format)
                return kNotWav;
            // A writer that stopped early may leave the size unfixed: take what is there.
            uint64_t bytes = size < available ? size : available;
            uint64_t frame = 2ull * samples->channels;
            for (uint64_t off = 0; off + frame <= bytes; off += frame)
                samples->first_channel.push_back(static_cast<int16_t>(le16(file.data() + body + off)));
            return 0;
        }
        pos = body + size + (size & 1);
    }
    return kNotWav;
}

} // namespace

int read_wav(const std::string& path, WavSamples* samples)
{
    std::vector<uint8_t> file;
    int err = read_bounded(path, &file);
    return err ? err : parse_wav(file, samples);
}

std::string wav_error_text(int err)
{
    if (err == kNotWav)
        return "not a 16-bit PCM WAV file";
    if (err == -EFBIG)
        return "too long for a WAV file of this demo (more than " + std::to_string(kMaxWavBytes >> 20) + " MiB)";
    return strerror(-err);
}

} // namespace audio_demo
