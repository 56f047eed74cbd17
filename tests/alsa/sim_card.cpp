// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A simulated sound card as an ALSA external PCM plugin: which access, formats, channels,
// rates, period and buffer sizes it accepts are parameters of its configuration block.
//
//   pcm.card48k {
//       type simcard
//       rate [ 48000 ]                          # a list of values ...
//       period_bytes { min 400 max 400 }        # ... or a range
//       format [ S16_LE ]                       # formats by name
//       present false                           # a card that is not there: open fails
//   }
//
// The card takes every frame written at once and captures silence, so nothing ever blocks.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

namespace {

struct SimCard {
    snd_pcm_ioplug_t io;
    snd_pcm_uframes_t hw_ptr; /* frames, modulo the buffer size */
};

snd_pcm_uframes_t buffer_frames(const snd_pcm_ioplug_t* io)
{
    return io->buffer_size ? io->buffer_size : 1;
}

int card_start(snd_pcm_ioplug_t*)
{
    return 0;
}

int card_stop(snd_pcm_ioplug_t*)
{
    return 0;
}

snd_pcm_sframes_t card_pointer(snd_pcm_ioplug_t* io)
{
    return static_cast<SimCard*>(io->private_data)->hw_ptr;
}

// Playback: the frames are consumed as they arrive. Capture: a full period of silence is always
// ready, so the hardware pointer runs one transfer ahead of the reader.
snd_pcm_sframes_t card_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                                snd_pcm_uframes_t size)
{
    auto* card = static_cast<SimCard*>(io->private_data);
    if (io->stream == SND_PCM_STREAM_CAPTURE)
        snd_pcm_areas_silence(areas, offset, io->channels, size, io->format);
    card->hw_ptr = (card->hw_ptr + size) % buffer_frames(io);
    return static_cast<snd_pcm_sframes_t>(size);
}

int card_prepare(snd_pcm_ioplug_t* io)
{
    static_cast<SimCard*>(io->private_data)->hw_ptr = 0;
    return 0;
}

// Nothing is ever queued: every frame was consumed by the transfer.
int card_drain(snd_pcm_ioplug_t*)
{
    return 0;
}

int card_close(snd_pcm_ioplug_t* io)
{
    auto* card = static_cast<SimCard*>(io->private_data);
    close(io->poll_fd);
    delete card;
    return 0;
}

// alsa-lib's table has many more entries than the card needs; those stay null.
snd_pcm_ioplug_callback_t card_callbacks()
{
    snd_pcm_ioplug_callback_t callbacks{};
    callbacks.start = card_start;
    callbacks.stop = card_stop;
    callbacks.pointer = card_pointer;
    callbacks.transfer = card_transfer;
    callbacks.close = card_close;
    callbacks.prepare = card_prepare;
    callbacks.drain = card_drain;
    return callbacks;
}

const snd_pcm_ioplug_callback_t kCallbacks = card_callbacks();

struct Constraint {
    const char* key;
    int type;
    unsigned int min, max; /* defaults */
};

const Constraint kConstraints[] = {
    {"channels", SND_PCM_IOPLUG_HW_CHANNELS, 1, 2},
    {"rate", SND_PCM_IOPLUG_HW_RATE, 8000, 48000}, /* Hz */
    {"period_bytes", SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 65536},
    {"buffer_bytes", SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 1 << 20},
    {"periods", SND_PCM_IOPLUG_HW_PERIODS, 2, 1024},
};

// Reads a value list "[ a b ]" or a range "{ min a max b }" into the constraint of its type.
int apply_numbers(snd_pcm_ioplug_t* io, int type, snd_config_t* node)
{
    if (snd_config_get_type(node) != SND_CONFIG_TYPE_COMPOUND)
        return -EINVAL;
    snd_config_t* min_node = nullptr;
    snd_config_t* max_node = nullptr;
    if (snd_config_search(node, "min", &min_node) == 0 && snd_config_search(node, "max", &max_node) == 0) {
        long min, max;
        if (snd_config_get_integer(min_node, &min) < 0 || snd_config_get_integer(max_node, &max) < 0)
            return -EINVAL;
        return snd_pcm_ioplug_set_param_minmax(io, type, min, max);
    }
    std::vector<unsigned int> values;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, node)
    {
        long value;
        if (snd_config_get_integer(snd_config_iterator_entry(i), &value) < 0)
            return -EINVAL;
        values.push_back(static_cast<unsigned int>(value));
    }
    return snd_pcm_ioplug_set_param_list(io, type, values.size(), values.data());
}

int apply_formats(snd_pcm_ioplug_t* io, snd_config_t* node)
{
    std::vector<unsigned int> formats;
    if (node) {
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, node)
        {
            const char* name;
            if (snd_config_get_string(snd_config_iterator_entry(i), &name) < 0)
                return -EINVAL;
            snd_pcm_format_t format = snd_pcm_format_value(name);
            if (format == SND_PCM_FORMAT_UNKNOWN)
                return -EINVAL;
            formats.push_back(format);
        }
    } else {
        formats.push_back(SND_PCM_FORMAT_S16_LE);
    }
    return snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, formats.size(), formats.data());
}

int apply_constraints(snd_pcm_ioplug_t* io, snd_config_t* conf)
{
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    snd_config_t* node = nullptr;
    if (err == 0)
        err = apply_formats(io, snd_config_search(conf, "format", &node) == 0 ? node : nullptr);
    for (const Constraint& c : kConstraints) {
        if (err < 0)
            break;
        if (snd_config_search(conf, c.key, &node) == 0)
            err = apply_numbers(io, c.type, node);
        else
            err = snd_pcm_ioplug_set_param_minmax(io, c.type, c.min, c.max);
    }
    return err;
}

} // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(simcard)
{
    (void)root;
    snd_config_t* node = nullptr;
    if (snd_config_search(conf, "present", &node) == 0 && snd_config_get_bool(node) == 0)
        return -ENODEV;

    auto* card = new SimCard();
    card->io.version = SND_PCM_IOPLUG_VERSION;
    card->io.name = "Simulated sound card";
    card->io.callback = &kCallbacks;
    card->io.private_data = card;
    card->io.poll_fd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
    card->io.poll_events = stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
    if (card->io.poll_fd < 0) {
        int err = -errno;
        delete card;
        return err;
    }

    int err = snd_pcm_ioplug_create(&card->io, name, stream, mode);
    if (err < 0) {
        close(card->io.poll_fd);
        delete card;
        return err;
    }
    err = apply_constraints(&card->io, conf);
    if (err < 0) {
        snd_pcm_ioplug_delete(&card->io);
        return err;
    }
    *pcmp = card->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(simcard);

} // extern "C"
