// bytes.h - the bounds-checked little-endian reader for every binary format the device reads.
//
// Files and resources come from outside the program: every length, count and offset in them is
// checked here before any byte is touched. A read past the end fails, leaves its output zero and
// marks the reader failed, so a parser may read a run of fields and test ok() once after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class ByteReader {
  public:
    ByteReader() = default;
    ByteReader(const void* data, size_t size)
        : data_(static_cast<const unsigned char*>(data)), size_(data ? size : 0) {}

    size_t size() const { return size_; }
    size_t offset() const { return at_; }
    size_t remaining() const { return size_ - at_; }
    bool ok() const { return ok_; }
    bool atEnd() const { return at_ == size_; }
    const unsigned char* data() const { return data_; }

    // Marks the reader failed: a value read was well inside the data but makes no sense.
    bool fail() {
        ok_ = false;
        return false;
    }

    // Moves to an absolute offset (the end itself is allowed).
    bool seek(size_t at) {
        if (!ok_ || at > size_) {
            return fail();
        }
        at_ = at;
        return true;
    }
    bool skip(size_t count) { return has(count) && seek(at_ + count); }
    // Moves on to the next multiple of `alignment` (a power of two) from the start of the data.
    bool align(size_t alignment) {
        size_t mask = alignment - 1;
        size_t pad = (alignment - (at_ & mask)) & mask;
        return skip(pad);
    }
    // True when `count` more bytes lie between the position and the end; fails the reader if not.
    bool has(size_t count) {
        if (!ok_ || count > size_ - at_) {
            return fail();
        }
        return true;
    }

    bool u8(uint8_t& out) { return read(out, 1); }
    bool u16(uint16_t& out) { return read(out, 2); }
    bool u32(uint32_t& out) { return read(out, 4); }
    bool u64(uint64_t& out) { return read(out, 8); }
    bool i16(int16_t& out) {
        uint16_t v = 0;
        bool good = u16(v);
        out = static_cast<int16_t>(v);
        return good;
    }
    bool i32(int32_t& out) {
        uint32_t v = 0;
        bool good = u32(v);
        out = static_cast<int32_t>(v);
        return good;
    }

    // A view of the next `count` bytes, which are then passed over.
    bool bytes(size_t count, const unsigned char*& out) {
        out = nullptr;
        if (!has(count)) {
            return false;
        }
        out = data_ + at_;
        at_ += count;
        return true;
    }

    // A NUL-terminated UTF-16 text, the terminator passed over and not stored.
    bool text16(std::u16string& out) {
        out.clear();
        for (uint16_t c = 0; u16(c);) {
            if (c == 0) {
                return true;
            }
            out += static_cast<char16_t>(c);
        }
        return false;
    }

    // A reader over `count` bytes from absolute offset `at` (failed when they do not fit).
    ByteReader slice(size_t at, size_t count) const {
        if (!ok_ || at > size_ || count > size_ - at) {
            ByteReader failed;
            failed.ok_ = false;
            return failed;
        }
        return ByteReader(data_ + at, count);
    }

  private:
    template <typename T> bool read(T& out, size_t width) {
        out = 0;
        if (!has(width)) {
            return false;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            value |= static_cast<uint64_t>(data_[at_ + i]) << (8 * i);
        }
        out = static_cast<T>(value);
        at_ += width;
        return true;
    }

    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
    bool ok_ = true;
};

} // namespace host
