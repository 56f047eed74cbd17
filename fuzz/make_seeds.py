#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/ from the readable
# descriptions below; run it again after changing one. The fuzzers add their own finds beside.
import os
import struct
import sys

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- D-Bus messages, little-endian, as the bus would deliver them --------------------------

class Marshaller:
    def __init__(self, start=0):
        self.data = bytearray()
        self.start = start  # offset of data[0] in the message, for alignment

    def align(self, n):
        while (self.start + len(self.data)) % n:
            self.data.append(0)

    def put(self, sig, value):
        if sig == "y":
            self.data.append(value)
        elif sig == "u":
            self.align(4)
            self.data += struct.pack("<I", value)
        elif sig in "so":
            self.align(4)
            raw = value.encode()
            self.data += struct.pack("<I", len(raw)) + raw + b"\0"
        elif sig == "g":
            raw = value.encode()
            self.data += bytes([len(raw)]) + raw + b"\0"
        else:
            raise ValueError(sig)


METHOD_CALL, SIGNAL = 1, 4
FIELD_CODES = {"path": (1, "o"), "interface": (2, "s"), "member": (3, "s"),
               "destination": (6, "s"), "sender": (7, "s"), "signature": (8, "g")}


def dbus_message(kind, args=(), serial=7, **fields):
    body = Marshaller()
    signature = "".join(sig for sig, _ in args)
    for sig, value in args:
        body.put(sig, value)
    if signature:
        fields["signature"] = signature
    header = Marshaller()
    header.data += b"l" + bytes([kind, 0, 1]) + struct.pack("<II", len(body.data), serial)
    fields_array = Marshaller(start=16)
    for name, value in fields.items():
        code, sig = FIELD_CODES[name]
        fields_array.align(8)
        fields_array.put("y", code)
        fields_array.put("g", sig)
        fields_array.put(sig, value)
    header.data += struct.pack("<I", len(fields_array.data)) + fields_array.data
    header.align(8)
    return bytes(header.data + body.data)


# Agent state byte: bit 0 reject mode, bit 1 no passkey, bits 2-4 passkey index ("1234",
# "0000", "letters", "12ab", "-1", ...), bits 5-6 daemon owner (1: the sender, 2: another),
# bit 7 stopping.
OWNER_IS_SENDER, OWNER_IS_OTHER, REJECT, NO_PASSKEY, STOPPING = 0x20, 0x40, 0x01, 0x02, 0x80
DEVICE = "/org/tamsel/hci0/dev_00_11_22_33_44_55"
UUID = "0000110b-0000-1000-8000-00805f9b34fb"


def agent_call(member, args=(), interface="org.tamsel.Agent"):
    return dbus_message(METHOD_CALL, args, path="/org/tamsel/agent", interface=interface,
                        member=member, destination=":1.1", sender=":1.7")


def owner_changed(name, old, new):
    return dbus_message(SIGNAL, [("s", name), ("s", old), ("s", new)], path="/org/freedesktop/DBus",
                        interface="org.freedesktop.DBus", member="NameOwnerChanged",
                        sender="org.freedesktop.DBus")


AGENT_SEEDS = {
    "request-pin-code": (OWNER_IS_SENDER, agent_call("RequestPinCode", [("o", DEVICE)])),
    "request-passkey-minus-one": (OWNER_IS_SENDER | 4 << 2, agent_call("RequestPasskey", [("o", DEVICE)])),
    "authorize-rejected": (OWNER_IS_SENDER | REJECT, agent_call("Authorize", [("o", DEVICE), ("s", UUID)])),
    "cancel-without-passkey": (OWNER_IS_SENDER | NO_PASSKEY, agent_call("Cancel")),
    "release-while-stopping": (OWNER_IS_SENDER | STOPPING, agent_call("Release")),
    "request-pin-code-string-argument": (OWNER_IS_SENDER, agent_call("RequestPinCode", [("s", DEVICE)])),
    "request-pin-code-from-stranger": (OWNER_IS_OTHER, agent_call("RequestPinCode", [("o", DEVICE)])),
    "introspect": (OWNER_IS_SENDER, agent_call("Introspect", interface="org.freedesktop.DBus.Introspectable")),
    "daemon-left-the-bus": (OWNER_IS_SENDER, owner_changed("org.tamsel", ":1.7", "")),
    "longer-name-changed-owner": (OWNER_IS_SENDER, owner_changed("org.tamselx", ":1.7", ":1.9")),
}

# --- Binder parcels and the service manager's frames ---------------------------------------

def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def string16(text):
    if text is None:
        return struct.pack("<i", -1)
    units = text.encode("utf-16-le")
    return pad4(struct.pack("<i", len(units) // 2) + units + b"\0\0")


def raw_string16(units, terminator=0):
    return pad4(struct.pack("<i", len(units)) + struct.pack("<%dH" % len(units), *units) +
                struct.pack("<H", terminator))


MANAGER = "tavrin.os.IServiceManager"

PARCEL_SEEDS = {
    "descriptor": string16(MANAGER),
    "null-string": string16(None),
    "service-list": struct.pack("<i", 2) + string16("media.audio") + string16("sensorservice"),
    "surrogates": raw_string16([0xD83D, 0xDE00, 0xDC00, 0x0041, 0xD800]),
    "unterminated": raw_string16([0x41, 0x42], terminator=0x43),
    "too-long": struct.pack("<i", 0x7FFFFFFF) + b"AB",
    "short-last-word": string16("a") + b"\x01\x02\x03",
}

TRANSACTION, REPLY = 1, 2
CHECK_SERVICE, ADD_SERVICE, LIST_SERVICES = 1, 2, 3
TYPE_BINDER = (ord("s") << 24) | (ord("b") << 16) | (ord("*") << 8) | 0x85
TYPE_HANDLE = (ord("s") << 24) | (ord("h") << 16) | (ord("*") << 8) | 0x85
FLAGS = 0x17F


def frame(command, target, code, data, objects=(), status=0, id=0):
    header = struct.pack("<IIIIiIII", command, target, code, 0, status, id, len(data), len(objects))
    return header + data + b"".join(struct.pack("<I", o) for o in objects)


def token():
    return struct.pack("<i", 0) + string16(MANAGER)


def binder(number):
    return struct.pack("<IIII", TYPE_BINDER, FLAGS, number, 0)


def handle(number):
    return struct.pack("<IIII", TYPE_HANDLE, FLAGS, number, 0)


def add_service(name, obj):
    head = token() + string16(name)
    return frame(TRANSACTION, 0, ADD_SERVICE, head + obj, objects=[len(head)])


def check_service(name):
    return frame(TRANSACTION, 0, CHECK_SERVICE, token() + string16(name))


def list_services(index):
    return frame(TRANSACTION, 0, LIST_SERVICES, token() + struct.pack("<i", index))


def call(target, code, data=b"", objects=()):
    return frame(TRANSACTION, target, code, data, objects)


def reply(id, data=b"", objects=(), status=0):
    return frame(REPLY, 0, 0, data, objects, status=status, id=id)


# Steps of the frames fuzzer: connections 0 and 1 are one process, 2 and 3 others.
def send(connection, data):
    return bytes([connection]) + struct.pack("<H", len(data)) + data


def reads(connection):
    return bytes([connection | 1 << 2])


def hangs_up(connection):
    return bytes([connection | 2 << 2])


def stops_reading(connection):
    return bytes([connection | 3 << 2])


FRAME_SEEDS = {
    # A callback object goes to the service inside a call and comes back as itself.
    "register-then-call": send(0, add_service("media.audio", binder(5))) +
                          send(2, check_service("media.audio")) +
                          send(2, call(1, 7, binder(9), objects=[0])) +
                          send(0, reply(1, handle(1), objects=[0])),
    "name-of-another-process": send(0, add_service("a", binder(1))) + send(2, add_service("a", binder(1))) +
                               send(1, add_service("a", binder(2))) + send(3, list_services(0)),
    "list-by-index": send(0, add_service("a", binder(1))) + send(2, add_service("b", binder(1))) +
                     send(3, list_services(0)) + send(3, list_services(1)) + send(3, list_services(2)),
    "calls-without-reading": send(0, add_service("echo", binder(1))) + stops_reading(3) +
                             send(3, check_service("echo")) + send(3, call(1, 1, b"\0" * 64)) +
                             send(3, call(1, 1, b"\0" * 64)) + send(0, reply(1, b"\0" * 64)) + reads(3),
    "server-hangs-up": send(0, add_service("a", binder(1))) + send(2, check_service("a")) +
                       send(2, call(1, 1)) + hangs_up(0) + send(2, call(1, 1)),
    "forged-handle": send(2, call(5, 1)) + send(2, add_service("x", handle(5))),
    "object-past-the-data": send(0, frame(TRANSACTION, 0, ADD_SERVICE, b"\0" * 16, objects=[4])),
    "truncated": send(0, add_service("media.audio", binder(5))[:-3]),
}

# --- ALSA naming: the handle's device bits, the bits asked for, the mode --------------------

ALSA_SEEDS = {
    "speaker-normal": (0x00000002, 0x00000002, 0),
    "microphone-incall": (0x00040000, 0x00040000, 2),
    "every-output-ringtone": (0x00008FFF, 0xFFFFFFFF, 1),
    "every-input-bad-mode": (0x00040000, 0x037C0000, -1),
    "no-devices": (0, 0, 0),
}

# --- Compass input events: seconds, microseconds, type, code, value -------------------------

EV_SYN, EV_ABS = 0, 3
SYN_REPORT, SYN_CONFIG = 0, 1
ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ = 0, 1, 2, 3, 4, 5
ABS_THROTTLE, ABS_RUDDER, ABS_BRAKE, ABS_HAT0X, ABS_HAT0Y = 6, 7, 10, 0x10, 0x11


def events(*rows):
    return b"".join(struct.pack("<iiHHi", *row) for row in rows)


SENSOR_SEEDS = {
    "accelerometer": events((1, 500000, EV_ABS, ABS_X, 720), (1, 500000, EV_ABS, ABS_Y, -720),
                            (1, 500000, EV_ABS, ABS_Z, 0), (1, 500000, EV_SYN, SYN_REPORT, 0)),
    "all-four-sensors": events((2, 0, EV_ABS, ABS_X, 1), (2, 0, EV_ABS, ABS_HAT0X, 16),
                               (2, 0, EV_ABS, ABS_RZ, -2147483648), (2, 0, EV_ABS, ABS_RUDDER, 3),
                               (2, 0, EV_ABS, ABS_THROTTLE, 25), (2, 999999, EV_SYN, SYN_REPORT, 0)),
    "wake": events((3, 0, EV_ABS, ABS_BRAKE, 8), (3, 0, EV_SYN, SYN_CONFIG, 0),
                   (3, 1, EV_SYN, SYN_REPORT, 0)),
    "trailing-piece": events((4, 0, EV_ABS, ABS_RX, 90), (4, 0, EV_SYN, SYN_REPORT, 0)) + b"\x03\x00\x00",
    "time-out-of-range": events((-1, -1, EV_ABS, ABS_HAT0Y, 5), (2147483647, 2147483647, EV_SYN, SYN_REPORT, 0)),
}


# --- Blits: read from the end, a byte at a time, as libFuzzer's data provider reads integers

FORMAT = {"RGBA_8888": 0, "RGB_565": 3, "RGBA_4444": 5, "YCbCr_420_SP": 6}
REACH_BASE, REACH_DESCRIPTOR, KIND_PMEM = 0, 1, 1 << 1
ASHMEM, SEALED_MEMFD, UNSEALED_MEMFD, SHRINKS = 0, 1, 2, 0x80
LIMIT_EDGE = {-2147483648: 240, 2147483647: 245}


def blit_edge(value):
    if value in LIMIT_EDGE:
        return [LIMIT_EDGE[value]]
    assert -8 <= value < 48
    return [value + 8]


def blit_image(fmt, w, h, reach=REACH_BASE, offset=0, delta=0, forge=3, memory=ASHMEM):
    out = [FORMAT[fmt], w, h, reach]
    if reach & REACH_DESCRIPTOR:
        out += [offset >> 8, offset & 0xFF, memory]
    return out + [delta + 8, forge]


def blit(transform, dst, src, dst_rect, src_rect, clips, alpha=255, dither=0):
    consumed = [transform, (alpha + 2) >> 8, (alpha + 2) & 0xFF, dither] + dst + src
    for r in [dst_rect, src_rect] + clips:
        for value in r:
            consumed += blit_edge(value)
    consumed.insert(len(consumed) - 4 * len(clips), len(clips))
    return bytes(reversed(consumed))


def edge_strips(w, h):
    return [(0, 0, w, 1), (0, h - 1, w, h), (0, 0, 1, h), (w - 1, 0, w, h)]


BLIT_SEEDS = {
    "stretch-2x-flipped-edge-strips": blit(0x01, blit_image("RGBA_8888", 16, 12), blit_image("RGBA_8888", 8, 6),
                                          (0, 0, 16, 12), (0, 0, 8, 6), edge_strips(16, 12)),
    "rotated-by-descriptor-at-offset": blit(0x04, blit_image("RGB_565", 6, 8, REACH_DESCRIPTOR, 4100),
                                           blit_image("RGBA_8888", 8, 6, REACH_DESCRIPTOR, 64),
                                           (0, 0, 6, 8), (0, 0, 8, 6), [(0, 0, 3, 8), (3, 0, 6, 8)],
                                           alpha=128, dither=1),
    "destination-memory-short": blit(0, blit_image("RGBA_8888", 8, 8, delta=-8), blit_image("RGBA_8888", 8, 8),
                                     (0, 0, 8, 8), (0, 0, 8, 8), [(0, 0, 8, 8)]),
    "rectangles-at-int-limits": blit(0x07, blit_image("RGBA_8888", 12, 10), blit_image("RGB_565", 5, 5),
                                     (-2147483648, -2147483648, 2147483647, 2147483647), (0, 0, 5, 5),
                                     [(0, 0, 12, 10), (5, 0, -2147483648, 10)]),
    "pmem-kind-on-plain-memory": blit(0, blit_image("RGBA_8888", 4, 4, REACH_DESCRIPTOR | KIND_PMEM),
                                      blit_image("RGBA_8888", 4, 4), (0, 0, 4, 4), (0, 0, 4, 4), [(0, 0, 4, 4)]),
    "formats-refused": blit(0, blit_image("RGBA_4444", 4, 4), blit_image("YCbCr_420_SP", 4, 4),
                            (0, 0, 4, 4), (0, 0, 4, 4), [(0, 0, 4, 4)]),
    "ashmem-shrinks-before-use": blit(0, blit_image("RGBA_8888", 8, 8),
                                      blit_image("RGBA_8888", 8, 8, REACH_DESCRIPTOR, memory=ASHMEM | SHRINKS),
                                      (0, 0, 8, 8), (0, 0, 8, 8), [(0, 0, 8, 4), (0, 4, 8, 8)]),
    "sealed-memfd-both-ways": blit(0x03, blit_image("RGB_565", 8, 8, REACH_DESCRIPTOR, 64, memory=SEALED_MEMFD),
                                   blit_image("RGBA_8888", 8, 8, REACH_DESCRIPTOR, memory=SEALED_MEMFD | SHRINKS),
                                   (0, 0, 8, 8), (0, 0, 8, 8), [(0, 0, 8, 8)]),
    "unsealed-memfd-refused": blit(0, blit_image("RGBA_8888", 8, 8, REACH_DESCRIPTOR, memory=UNSEALED_MEMFD | SHRINKS),
                                   blit_image("RGBA_8888", 8, 8), (0, 0, 8, 8), (0, 0, 8, 8), [(0, 0, 8, 8)]),
}


# --- Graphics buffer handles as another process sends them ----------------------------------
# Header: kind (0 ashmem, 1 pmem, 2 framebuffer, 3 sealed memfd, 4 unsealed memfd), pmem offset
# in pages, integer count (1: the right eight), bits (1: magic as given, 2: the receiver's pid
# claimed, 4: the sender shrinks its memory after the register), the backing amount,
# then magic, flags, size, offset, base, lock_state, writer_tid, owner_pid and a ninth integer.
# Operations: 0-5 lock with one of six usages, 6 unlock, 7 post by copy.

MAGIC = 0x3141592


def handle(kind, flags, size, offset, amount=0, where=0, bits=0, base=0, lock_state=0, owner=4242, ops=()):
    header = struct.pack("<BBBBI", kind, where, 1, bits, amount)
    ints = struct.pack("<9i", MAGIC, flags, size, offset, base, lock_state, 0, owner, 0)
    return header + ints + bytes(ops)


HANDLE_SEEDS = {
    "ashmem-page": handle(0, 0, 4096, 0, amount=4095, ops=(1, 6, 0, 6, 7)),
    "ashmem-below-the-mapping": handle(0, 0, 4096, -4096, amount=4095, ops=(1, 6)),
    "ashmem-claims-more": handle(0, 0, 307200, 0, amount=4095, ops=(2, 7, 6)),
    "ashmem-empty-past-the-end": handle(0, 0, 0, 4096, amount=4095, ops=(1,)),
    "ashmem-forged-pid": handle(0, 0, 4096, 0, amount=4095, bits=2, base=0x1000, lock_state=0x40000000,
                                ops=(1, 6)),
    "pmem-block": handle(1, 2, 4096, 12288, where=3, ops=(0, 6, 7)),
    "pmem-neighbour": handle(1, 2, 4096, 16384, where=3, ops=(0, 6)),
    "framebuffer-slot": handle(2, 3, 307200, 307200, ops=(1, 6)),
    "slot-flag-on-ashmem": handle(0, 3, 4096, 0, amount=4095, ops=(1, 6)),
    "ashmem-shrunk-after-check": handle(0, 0, 4096, 0, amount=4095, bits=4, ops=(1, 6, 7)),
    "sealed-memfd-shrunk-after-check": handle(3, 0, 8192, 0, amount=8191, bits=4, ops=(1, 6, 7)),
    "unsealed-memfd-shrunk-after-check": handle(4, 0, 8192, 0, amount=8191, bits=4, ops=(1, 6, 7)),
    "pmem-shrunk-after-check": handle(1, 2, 4096, 12288, where=3, bits=4, ops=(0, 6, 7)),
}


def main():
    for name, (state, message) in AGENT_SEEDS.items():
        write("agent_requests_fuzzer", name, bytes([state]) + message)
    for name, data in PARCEL_SEEDS.items():
        write("parcel_reply_fuzzer", name, data)
    for name, data in FRAME_SEEDS.items():
        write("binder_frames_fuzzer", name, data)
    for name, words in ALSA_SEEDS.items():
        write("alsa_names_fuzzer", name, struct.pack("<IIi", *words))
    for name, data in SENSOR_SEEDS.items():
        write("sensors_data_fuzzer", name, data)
    for name, data in BLIT_SEEDS.items():
        write("blit_fuzzer", name, data)
    for name, data in HANDLE_SEEDS.items():
        write("received_handle_fuzzer", name, data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
