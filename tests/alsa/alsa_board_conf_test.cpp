// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The board's ALSA configuration as the build installs it, read by alsa-lib alone, with each of
// the card's devices played by a file plugin named after it: every name the module builds, for
// every route and mode of either stream, reaches the PCM the configuration defines for it (or
// the module's fall-back), and the module opens and configures exactly that one.
#include "captured_log.h"
#include <hardware/alsa.h>
#include <hardware/hardware.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using android::alsa_handle_t;
using android::alsa_module_device_t;

constexpr int kOutput = 0;
constexpr int kInput = 1;

// The device bits of the module's suffix rows, by the stream whose routes they are.
const std::vector<unsigned int> kRouteBits[] = {
    {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800},
    {0x80000, 0x100000, 0x40000, 0x200000, 0x400000, 0x1000000, 0x2000000},
};
// The three modes with a suffix, and one without.
const int kModes[] = {0, 1, 2, 3};

// alsa-lib reports each name it cannot find on standard error; the tests look at results.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

std::string text_of(snd_config_t* node, const char* key)
{
    snd_config_t* child = nullptr;
    const char* text = nullptr;
    if (snd_config_search(node, key, &child) < 0 || snd_config_get_string(child, &text) < 0)
        return "";
    return text;
}

long integer_of(snd_config_t* node, const char* key)
{
    snd_config_t* child = nullptr;
    long value = 0;
    if (snd_config_search(node, key, &child) == 0)
        snd_config_get_integer(child, &value);
    return value;
}

// The file that stands for card C's device D.
std::string card_file(long card, long device)
{
    return "card" + std::to_string(card) + "-device" + std::to_string(device) + ".raw";
}

class AlsaBoardConf : public ::testing::Test {
protected:
    void SetUp() override
    {
        snd_lib_error_set_handler(quiet_alsa_errors);
        ASSERT_EQ(snd_config_top(&board_), 0);
        snd_input_t* in = nullptr;
        ASSERT_EQ(snd_input_stdio_open(&in, TAVRIN_ALSA_BOARD_CONF, "r"), 0) << TAVRIN_ALSA_BOARD_CONF;
        int err = snd_config_load(board_, in);
        snd_input_close(in);
        ASSERT_EQ(err, 0) << TAVRIN_ALSA_BOARD_CONF << ": " << snd_strerror(err);

        // On tmpfs: a 32-bit program under qemu-arm cannot list an ext4 directory.
        char dir[] = "/dev/shm/alsa-board-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        write_card_override();
        std::string path = std::string(TAVRIN_ALSA_BOARD_CONF) + ":" + dir_ + "/card.conf";
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
        snd_config_update_free_global();

        ASSERT_EQ(hw_get_module(ALSA_HARDWARE_MODULE_ID, &module_), 0);
        device_name_ = reinterpret_cast<char* (*)(alsa_handle_t*, unsigned int, int)>(
            dlsym(module_->dso, "_ZN7android10deviceNameEPNS_13alsa_handle_tEji"));
        ASSERT_NE(device_name_, nullptr);
        hw_device_t* device = nullptr;
        ASSERT_EQ(module_->methods->open(module_, "", &device), 0);
        device_ = reinterpret_cast<alsa_module_device_t*>(device);
        android::ALSAHandleList list;
        device_->init(device_, list);
        for (const alsa_handle_t& handle : list)
            handles_.push_back(handle);
        ASSERT_EQ(handles_.size(), 2u);
    }

    void TearDown() override
    {
        if (device_)
            device_->common.close(&device_->common);
        unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
        if (board_)
            snd_config_delete(board_);
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        snd_lib_error_set_handler(nullptr);
    }

    // Each PCM of the board that is a device of a card becomes a file plugin writing a file
    // named after that card and device, over a null sink.
    void write_card_override()
    {
        std::ofstream out(dir_ + "/card.conf");
        snd_config_t* pcms = nullptr;
        ASSERT_EQ(snd_config_search(board_, "pcm", &pcms), 0) << "the configuration defines no PCM";
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, pcms)
        {
            snd_config_t* pcm = snd_config_iterator_entry(i);
            const char* id = nullptr;
            snd_config_get_id(pcm, &id);
            if (snd_config_get_type(pcm) != SND_CONFIG_TYPE_COMPOUND || text_of(pcm, "type") != "hw")
                continue;
            out << "pcm.!" << id << " { type file slave.pcm { type null } file \"" << dir_ << "/"
                << card_file(integer_of(pcm, "card"), integer_of(pcm, "device")) << "\" format raw }\n";
            cards_++;
        }
    }

    // The PCM the board's configuration gives name, or null when it has none.
    snd_config_t* definition(const std::string& name)
    {
        snd_config_t* pcm = nullptr;
        if (snd_config_search(board_, ("pcm." + name).c_str(), &pcm) < 0)
            return nullptr;
        return pcm;
    }

    // The name the module's search through the configuration ends on: the built name, cut at
    // its last "_" until the configuration defines it, else the fall-back "default".
    std::string reached(std::string name)
    {
        while (!definition(name)) {
            size_t cut = name.rfind('_');
            if (cut == std::string::npos)
                return "default";
            name.resize(cut);
        }
        return name;
    }

    // The card device a PCM of the board leads to, through the names it stands for.
    std::string card_device_of(const std::string& name)
    {
        snd_config_t* pcm = definition(name);
        for (int hops = 0; pcm && hops < 16; hops++) {
            const char* alias = nullptr;
            if (snd_config_get_string(pcm, &alias) == 0) {
                pcm = definition(alias);
            } else if (text_of(pcm, "type") == "hw") {
                return card_file(integer_of(pcm, "card"), integer_of(pcm, "device"));
            } else {
                std::string slave = text_of(pcm, "slave.pcm");
                pcm = slave.empty() ? nullptr : definition(slave);
            }
        }
        return "(no card device)";
    }

    // Opens the handle's stream through the module for devices and mode; the name it opened
    // (from its log) and the dump of the PCM.
    void open_through_module(alsa_handle_t& handle, unsigned int devices, int mode, std::string& opened,
                             std::string& dump)
    {
        tavrin_test::LogCapture log;
        ASSERT_EQ(device_->open(&handle, devices, mode), 0);
        for (const tavrin_test::LogLine& line : log.lines("ALSAModule")) {
            const std::string prefix = "Initialized ALSA ";
            if (line.text.compare(0, prefix.size(), prefix) == 0)
                opened = line.text.substr(line.text.rfind(' ') + 1);
        }
        snd_output_t* out = nullptr;
        ASSERT_EQ(snd_output_buffer_open(&out), 0);
        snd_pcm_dump(handle.pcm, out);
        char* text = nullptr;
        size_t size = snd_output_buffer_string(out, &text);
        dump.assign(text, size);
        snd_output_close(out);
        EXPECT_EQ(device_->close(&handle), 0);
    }

    snd_config_t* board_ = nullptr;
    std::string dir_;
    int cards_ = 0;
    const hw_module_t* module_ = nullptr;
    alsa_module_device_t* device_ = nullptr;
    char* (*device_name_)(alsa_handle_t*, unsigned int, int) = nullptr;
    std::vector<alsa_handle_t> handles_;
};

TEST_F(AlsaBoardConf, EveryNameTheModuleBuildsOpensThePcmItReaches)
{
    ASSERT_GT(cards_, 0) << "no PCM of the board is a card's device";
    // Every route (each set of the stream's device bits) in every mode, by the definition its
    // name reaches, with the first route that reaches it.
    struct Route {
        int stream;
        unsigned int devices;
        int mode;
        std::string name;
    };
    std::map<std::string, Route> reached_by;
    for (int stream : {kOutput, kInput}) {
        const std::vector<unsigned int>& bits = kRouteBits[stream];
        for (unsigned int set = 0; set < (1u << bits.size()); set++) {
            unsigned int devices = 0;
            for (size_t b = 0; b < bits.size(); b++)
                if (set & (1u << b))
                    devices |= bits[b];
            for (int mode : kModes) {
                std::string name = device_name_(&handles_[stream], devices, mode);
                reached_by.emplace(reached(name), Route{stream, devices, mode, name});
            }
        }
    }

    for (auto& [target, route] : reached_by) {
        SCOPED_TRACE("devices " + std::to_string(route.devices) + ", mode " + std::to_string(route.mode) + ": " +
                     route.name + " reaches " + target);
        std::string opened;
        std::string dump;
        open_through_module(handles_[route.stream], route.devices, route.mode, opened, dump);
        EXPECT_EQ(opened, target);
        std::string file = card_device_of(target);
        EXPECT_NE(dump.find(dir_ + "/" + file), std::string::npos) << file << " is not in:\n" << dump;
    }
}

// Where the board's routes are meant to sound: the codec's device 0, or the Bluetooth voice
// link's device 1.
struct RouteCase {
    const char* label;
    int stream;
    unsigned int devices;
    int mode;
    long device;
};

const RouteCase kRoutes[] = {
    {"SpeakerNormal", kOutput, 0x2, 0, 0},
    {"HeadsetInCall", kOutput, 0x4, 2, 0},
    {"EarpieceAndSpeakerRingtone", kOutput, 0x3, 1, 0},
    {"NothingRouted", kOutput, 0, 0, 0},
    {"BluetoothScoInCall", kOutput, 0x10, 2, 1},
    {"BluetoothScoHeadset", kOutput, 0x20, 0, 1},
    {"BluetoothScoCarkit", kOutput, 0x40, 2, 1},
    {"Microphone", kInput, 0x40000, 0, 0},
    {"HeadsetMicrophoneInCall", kInput, 0x100000, 2, 0},
    {"BluetoothMicrophone", kInput, 0x80000, 2, 1},
};

void PrintTo(const RouteCase& c, std::ostream* out)
{
    *out << c.label;
}

class AlsaBoardRoutes : public AlsaBoardConf, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(AlsaBoardRoutes, SoundOnTheirCardDevice)
{
    const RouteCase& c = GetParam();
    std::string opened;
    std::string dump;
    open_through_module(handles_[c.stream], c.devices, c.mode, opened, dump);
    std::string file = dir_ + "/" + card_file(0, c.device);
    EXPECT_NE(dump.find(file), std::string::npos) << opened << " does not play " << file << ":\n" << dump;
}

INSTANTIATE_TEST_SUITE_P(Board, AlsaBoardRoutes, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.label; });

} // namespace
