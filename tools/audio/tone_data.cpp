// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Waveform, spectrum and measured frequency of a tone, as data files for a plotting tool.
#include "tone_data.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <complex>

namespace audio_demo {

namespace {

// At 44100 Hz, 5 ms is 220 rows, about two periods of a 440 Hz tone.
constexpr int kWaveformMs = 5;
// Caps the work of fft, which needs a power of two; at 44100 Hz a full transform has bins about
// 2.69 Hz apart.
constexpr size_t kMaxSpectrumSamples = 16384; // a power of two
// Lowest level written, which also stands in for bins of zero magnitude, where log10 would give
// minus infinity.
constexpr double kFloorDb = -120.0;

// In-place radix-2 transform; the size is a power of two.
void fft(std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    // Puts the input in bit-reversed order, which the in-place passes below need. j counts in step
    // with i but carries from the top bit down: for n = 8 it runs 4, 2, 6, 1, 5, 3, 7. Swapping
    // only when i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    // Each pass joins pairs of transforms of len / 2 points into one of len points; w steps round
    // the unit circle. Both inputs are read before either slot is overwritten.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
        for (size_t start = 0; start < n; start += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; k++, w *= step) {
                const std::complex<double> even = x[start + k], odd = w * x[start + k + len / 2];
                x[start + k] = even + odd;
                x[start + k + len / 2] = even - odd;
            }
        }
    }
}

// Magnitudes in dB below the strongest bin, from 0 Hz to half the rate.
std::vector<double> spectrum_db(const std::vector<int16_t>& samples)
{
    // Largest power of two within both the sample count and the cap, so only the start of a longer
    // tone is analysed: 10000 samples give 8192.
    size_t n = 1;
    while (n * 2 <= std::min(samples.size(), kMaxSpectrumSamples))
        n *= 2;
    std::vector<std::complex<double>> x(n);
    // The window fades towards zero at the ends, so a tone that doesn't fit a whole number of
    // periods spreads less into other bins.
    for (size_t i = 0; i < n; i++)
        x[i] = samples[i] * (0.5 - 0.5 * cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
    fft(x);
    // Real input makes the upper half a mirror of the lower, so n / 2 + 1 bins hold everything.
    std::vector<double> db(n / 2 + 1);
    double strongest = 0;
    for (size_t i = 0; i < db.size(); i++)
        strongest = std::max(strongest, std::abs(x[i]));
    for (size_t i = 0; i < db.size(); i++)
        db[i] = strongest > 0 && std::abs(x[i]) > 0 ? std::max(kFloorDb, 20.0 * log10(std::abs(x[i]) / strongest))
                                                    : kFloorDb;
    return db;
}

// Opens PREFIX-NAME.dat, writes the header line and the rows `row` prints, and closes it.
template <typename Rows>
int write_file(const std::string& prefix, const char* name, const char* header, Rows rows)
{
    const std::string path = prefix + "-" + name + ".dat";
    FILE* f = fopen(path.c_str(), "we");
    if (!f)
        return -errno;
    fprintf(f, "# %s\n", header);
    rows(f);
    // Read before fclose, which ends the stream's life. fclose flushes buffered rows and so can
    // fail on its own.
    const bool failed = ferror(f) != 0;
    if (fclose(f) != 0 || failed)
        return -EIO;
    return 0;
}

} // namespace

int write_tone_data(const std::string& prefix, const std::vector<int16_t>& samples, unsigned int rate,
                    double measured_hz)
{
    // With a single sample the spectrum would have one bin, and the bin width below would divide
    // by zero.
    if (samples.size() < 2 || rate == 0)
        return -EINVAL;
    int err = write_file(prefix, "waveform", "ms fraction-of-full-scale", [&](FILE* f) {
        const size_t count = std::min(samples.size(), static_cast<size_t>(rate) * kWaveformMs / 1000);
        for (size_t i = 0; i < count; i++)
            fprintf(f, "%.4f %.5f\n", 1000.0 * static_cast<double>(i) / rate, samples[i] / 32768.0);
    });
    if (err)
        return err;
    const std::vector<double> db = spectrum_db(samples);
    // The spectrum has n / 2 + 1 bins, so this divisor is the transform length n again.
    const double bin_hz = static_cast<double>(rate) / (2.0 * static_cast<double>(db.size() - 1));
    err = write_file(prefix, "spectrum", "Hz dB", [&](FILE* f) {
        for (size_t i = 0; i < db.size(); i++)
            fprintf(f, "%.2f %.2f\n", static_cast<double>(i) * bin_hz, db[i]);
    });
    if (err)
        return err;
    return write_file(prefix, "measured", "Hz", [&](FILE* f) { fprintf(f, "%.2f\n", measured_hz); });
}

} // namespace audio_demo
