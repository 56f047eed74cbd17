// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Parcel: writing, reading and printing the platform's transaction encoding.
#include <binder/Parcel.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <binder/BpBinder.h>
#include <binder/ProcessState.h>
#include <utils/TextOutput.h>

#include "wire.h"

// Packs integers, strings and binder objects into one byte buffer and reads them back in the order
// they were written. Writes append at the end of data_, while reads move position_, which the
// const readers also change, so the two do not disturb each other. objects_ holds the offset of
// each binder object, and an object is read only at such an offset. Binders travel as numbers that
// ProcessState turns back into objects or proxies.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "parcels are little-endian words in memory order");

namespace android {

namespace {

// These processes carry no strict-mode policy across calls.
constexpr int32_t kStrictModeHeader = 0;
// A null string is this count alone; an empty one is count 0 followed by its terminator.
constexpr int32_t kNullString = -1;
constexpr size_t kBytesPerLine = 16;

// Rounds up to a multiple of four: 5 gives 8, 8 stays 8. A count within three of the largest
// size_t wraps to 0, which readAligned checks for.
size_t padded(size_t bytes)
{
    return (bytes + 3) & ~size_t(3);
}

} // namespace

status_t Parcel::setIpcData(const uint8_t* data, size_t bytes, const uint32_t* objects, size_t count)
{
    // Checked before anything is assigned, so refused input leaves the parcel as it was.
    if (wire::check_objects(bytes, objects, count) != OK)
        return BAD_VALUE;
    data_.assign(data, data + bytes);
    objects_.assign(objects, objects + count);
    position_ = 0;
    return OK;
}

void Parcel::freeData()
{
    data_.clear();
    objects_.clear();
    position_ = 0;
}

void Parcel::writeAligned(const void* bytes, size_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    data_.insert(data_.end(), p, p + count);
    data_.resize(padded(data_.size()), 0);
}

// The result points into data_ and lasts until the parcel is next written or cleared. On null,
// position_ has not moved.
const uint8_t* Parcel::readAligned(size_t count) const
{
    // The first test keeps the subtraction from wrapping. The padding must be present too: with 4
    // bytes left, a count of 5 needs 8 and fails.
    if (position_ > data_.size() || padded(count) > data_.size() - position_ || padded(count) < count)
        return nullptr;
    const uint8_t* p = data_.data() + position_;
    position_ += padded(count);
    return p;
}

status_t Parcel::writeInterfaceToken(const String16& descriptor)
{
    writeInt32(kStrictModeHeader);
    return writeString16(descriptor);
}

status_t Parcel::writeInt32(int32_t value)
{
    writeAligned(&value, sizeof(value));
    return OK;
}

status_t Parcel::writeString16(const String16& text)
{
    return writeString16(text.string(), text.size());
}

status_t Parcel::writeString16(const char16_t* units, size_t count)
{
    if (!units)
        return writeInt32(kNullString);
    // Refused before the count is written, so no half string is left behind.
    if (count > wire::kMaxDataSize)
        return BAD_VALUE;
    writeInt32(static_cast<int32_t>(count));
    // The terminator is sent but not counted: two units give count 2, then 6 bytes padded to 8, 12
    // bytes in all.
    std::vector<char16_t> terminated(units, units + count);
    terminated.push_back(0);
    writeAligned(terminated.data(), terminated.size() * sizeof(char16_t));
    return OK;
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& binder)
{
    // As it stands this is the null binder: publish numbers objects from 1, so target 0 is free to
    // mean none.
    flat_binder_object object{kTypeBinder, kObjectFlags, 0, 0};
    if (binder && binder->remoteBinder()) {
        object.type = kTypeHandle;
        object.target = binder->remoteBinder()->handle();
    } else if (binder) {
        object.target = ProcessState::self().publish(binder);
    }
    return writeObject(object);
}

status_t Parcel::writeObject(const flat_binder_object& object)
{
    // Taken before the append, as the object's start. data_ grows only at its end, so offsets
    // added here ascend, as the binary search in readObject needs.
    objects_.push_back(static_cast<uint32_t>(data_.size()));
    writeAligned(&object, sizeof(object));
    return OK;
}

bool Parcel::enforceInterface(const String16& descriptor) const
{
    int32_t strict_mode;
    String16 named;
    // Reads in writeInterfaceToken's order and drops the strict-mode word. On a match, position_
    // stands at the first argument.
    return readInt32(&strict_mode) == OK && readString16(&named) == OK && named == descriptor;
}

status_t Parcel::readInt32(int32_t* value) const
{
    const uint8_t* p = readAligned(sizeof(*value));
    if (!p)
        return NOT_ENOUGH_DATA;
    memcpy(value, p, sizeof(*value));
    return OK;
}

int32_t Parcel::readInt32() const
{
    // A failed read gives 0, just like a stored 0; the status form tells them apart.
    int32_t value = 0;
    readInt32(&value);
    return value;
}

String16 Parcel::readString16() const
{
    String16 text;
    readString16(&text);
    return text;
}

status_t Parcel::readString16(String16* text) const
{
    // Kept so that a bad string can be rewound to its count.
    size_t start = position_;
    int32_t count;
    if (readInt32(&count) != OK)
        return NOT_ENOUGH_DATA;
    if (count == kNullString) {
        *text = String16();
        return OK;
    }
    const uint8_t* p = nullptr;
    // A negative count other than -1, or one too large, leaves p null and ends in BAD_VALUE.
    if (count >= 0 && static_cast<size_t>(count) < wire::kMaxDataSize)
        p = readAligned((static_cast<size_t>(count) + 1) * sizeof(char16_t));
    // Sized only after the bytes were found, so a false count allocates nothing.
    std::vector<char16_t> units(p ? static_cast<size_t>(count) + 1 : 0);
    if (p)
        memcpy(units.data(), p, units.size() * sizeof(char16_t));
    // p is tested first because units is empty without it, and back() needs an element.
    if (!p || units.back() != 0) {
        position_ = start;
        return BAD_VALUE;
    }
    *text = String16(units.data(), static_cast<size_t>(count));
    return OK;
}

sp<IBinder> Parcel::readStrongBinder() const
{
    flat_binder_object object;
    if (readObject(&object) != OK)
        return nullptr;
    if (object.type == kTypeHandle)
        return ProcessState::self().proxyFor(object.target);
    // A number from this process's own table, so the original object comes back rather than a
    // proxy; an unknown number gives null.
    if (object.type == kTypeBinder && object.target != 0)
        return ProcessState::self().localObject(object.target);
    return nullptr;
}

status_t Parcel::readObject(flat_binder_object* object) const
{
    // Keeps plain data from being read as an object; position_ stays put on refusal.
    if (!std::binary_search(objects_.begin(), objects_.end(), position_))
        return BAD_TYPE;
    const uint8_t* p = readAligned(sizeof(*object));
    if (!p)
        return NOT_ENOUGH_DATA;
    memcpy(object, p, sizeof(*object));
    return OK;
}

void Parcel::print(TextOutput& to, uint32_t /*flags*/) const
{
    to << "Parcel(" << static_cast<unsigned long>(data_.size()) << " bytes)";
    for (size_t line = 0; line < data_.size(); line += kBytesPerLine) {
        size_t end = std::min(line + kBytesPerLine, data_.size());
        // With an 8-digit offset a full line takes 69 characters: 14 for the offset, 36 for the
        // words, 19 for the quoted text and its space.
        char text[96];
        int at = snprintf(text, sizeof(text), "\n  0x%08zx:", line);
        // Runs over all four words even on a short last line, so the text column stays aligned.
        // With 18 bytes, the second line shows 4 digits and 4 blanks, then three blank words.
        for (size_t word = line; word < line + kBytesPerLine; word += 4) {
            size_t bytes = word < end ? std::min<size_t>(4, end - word) : 0;
            uint32_t value = 0;
            for (size_t i = 0; i < bytes; i++)
                value |= uint32_t(data_[word + i]) << (8 * i);
            // A short last word shows only the digits of the bytes it has.
            at += bytes ? snprintf(text + at, sizeof(text) - at, " %0*x%*s", int(2 * bytes), value, int(8 - 2 * bytes),
                                   "")
                        : snprintf(text + at, sizeof(text) - at, "%9s", "");
        }
        text[at++] = ' ';
        text[at++] = '\'';
        for (size_t i = line; i < end; i++)
            text[at++] = data_[i] >= 0x20 && data_[i] < 0x7f ? static_cast<char>(data_[i]) : '.';
        text[at++] = '\'';
        // The length is passed because the text no longer ends in a zero.
        to.print(text, static_cast<size_t>(at));
    }
}

} // namespace android
