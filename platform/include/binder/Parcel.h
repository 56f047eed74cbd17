// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Parcel: the data of one transaction in the platform's encoding, with the binder references in it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <binder/IBinder.h>
#include <utils/Errors.h>
#include <utils/String16.h>

namespace android {

class TextOutput;

// One binder reference as it lies in a parcel's data; the parcel lists where each one is.
struct flat_binder_object {
    uint32_t type;   // kTypeBinder or kTypeHandle
    uint32_t flags;  // kObjectFlags
    uint32_t target; // kTypeBinder: the owner's object number (0 for none); kTypeHandle: the handle
    uint32_t cookie; // unused, 0
};
static_assert(sizeof(flat_binder_object) == 16, "flat_binder_object is four 32-bit words");
static_assert(offsetof(flat_binder_object, type) == 0, "type");
static_assert(offsetof(flat_binder_object, flags) == 4, "flags");
static_assert(offsetof(flat_binder_object, target) == 8, "target");
static_assert(offsetof(flat_binder_object, cookie) == 12, "cookie");

class Parcel {
public:
    // Four characters packed from the high byte down, with 0x85 as the last one.
    static constexpr uint32_t kTypeBinder = (uint32_t('s') << 24) | (uint32_t('b') << 16) | (uint32_t('*') << 8) | 0x85;
    static constexpr uint32_t kTypeHandle = (uint32_t('s') << 24) | (uint32_t('h') << 16) | (uint32_t('*') << 8) | 0x85;
    // Lowest scheduling priority mask (0x7f) and "accepts descriptors" (0x100).
    static constexpr uint32_t kObjectFlags = 0x17f;

    const uint8_t* data() const { return data_.data(); }
    size_t dataSize() const { return data_.size(); }
    size_t dataPosition() const { return position_; }
    void setDataPosition(size_t position) const { position_ = position; }
    // Offsets of the binder references in the data, ascending.
    const std::vector<uint32_t>& objects() const { return objects_; }
    // Replaces the contents; BAD_VALUE when an object offset is misaligned, overlaps another
    // or reaches past the data.
    status_t setIpcData(const uint8_t* data, size_t bytes, const uint32_t* objects, size_t count);
    void freeData();

    // The strict-mode header, then the descriptor as a string.
    status_t writeInterfaceToken(const String16& descriptor);
    status_t writeInt32(int32_t value);
    // The length in UTF-16 units, the units, a zero unit, padding to 4 bytes.
    status_t writeString16(const String16& text);
    status_t writeString16(const char16_t* units, size_t count);
    // An empty reference is written as a null local binder.
    status_t writeStrongBinder(const sp<IBinder>& binder);
    status_t writeObject(const flat_binder_object& object);

    // True when the next bytes are an interface token naming `descriptor`.
    bool enforceInterface(const String16& descriptor) const;
    status_t readInt32(int32_t* value) const;
    int32_t readInt32() const; // 0 past the end
    // The empty string for a null string (length -1) and for malformed data.
    String16 readString16() const;
    status_t readString16(String16* text) const;
    sp<IBinder> readStrongBinder() const;
    // Only where the parcel lists an object.
    status_t readObject(flat_binder_object* object) const;

    // Renders the size and the data as words with their characters; flags are unused.
    void print(TextOutput& to, uint32_t flags = 0) const;

private:
    void writeAligned(const void* bytes, size_t count);
    const uint8_t* readAligned(size_t count) const;

    std::vector<uint8_t> data_;
    std::vector<uint32_t> objects_;
    mutable size_t position_ = 0;
};

} // namespace android
