// bytes_test.cpp - the bounds-checked little-endian reader.
#include "bytes.h"

#include <gtest/gtest.h>

namespace {

using host::ByteReader;

// Checks ByteReader on small fixed arrays: first that values decode in sequence and a failure
// sticks, then that seeks, skips, views and slices stay within the data even for counts near
// SIZE_MAX.
TEST(ByteReader, ReadsLittleEndianAndFailsPastTheEnd) {
    // The reads take 2 + 4 + 2 bytes, which leaves only 0xAA.
    const unsigned char data[] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xAA};
    ByteReader in(data, sizeof data);
    uint16_t word = 0;
    uint32_t dword = 0;
    int16_t negative = 0;
    ASSERT_TRUE(in.u16(word) && in.u32(dword) && in.i16(negative));
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(dword, 0x12345678u);
    EXPECT_EQ(negative, -1);
    // One byte left: a word does not fit, reads zero and fails the reader for good.
    word = 7;
    EXPECT_FALSE(in.u16(word));
    EXPECT_EQ(word, 0);
    EXPECT_FALSE(in.ok());
    uint8_t byte = 7;
    // The last byte would still fit, so only the earlier failure can refuse it.
    EXPECT_FALSE(in.u8(byte)) << "a failed reader stays failed";
    EXPECT_EQ(byte, 0);
}

TEST(ByteReader, OffsetsAndCountsAreCheckedWithoutOverflow) {
    const unsigned char data[8] = {1, 0, 2, 0, 0, 0, 0, 0};
    // Adding 4 and SIZE_MAX - 2 wraps to 1, which a plain end check would accept. In the last row
    // slice(0, 4) counts from the start of the data despite the seek, so it holds 1 and 2 but no
    // NUL.
    struct Case {
        const char* what;
        bool (*step)(ByteReader&);
        bool good;
    } cases[] = {
        {"seek to the end", [](ByteReader& r) { return r.seek(8) && r.atEnd(); }, true},
        {"seek past the end", [](ByteReader& r) { return r.seek(9); }, false},
        {"skip a huge count", [](ByteReader& r) { return r.skip(1) && r.skip(SIZE_MAX); }, false},
        {"view all", [](ByteReader& r) { const unsigned char* p; return r.bytes(8, p) && p; }, true},
        {"view one too many", [](ByteReader& r) { const unsigned char* p; return r.bytes(9, p); }, false},
        {"align inside", [](ByteReader& r) { uint8_t b; return r.u8(b) && r.align(4) && r.offset() == 4; }, true},
        {"slice past the end", [](ByteReader& r) { return r.slice(4, SIZE_MAX - 2).ok(); }, false},
        {"slice inside", [](ByteReader& r) { return r.slice(2, 6).size() == 6; }, true},
        {"text ending at its NUL", [](ByteReader& r) { std::u16string t; return r.text16(t) && t == u"\1\2"; }, true},
        {"text without a NUL", [](ByteReader& r) { std::u16string t; return r.seek(2) && r.slice(0, 4).text16(t); }, false},
    };
    for (const auto& c : cases) {
        // A fresh reader for each row, because a failure would carry over.
        ByteReader in(data, sizeof data);
        EXPECT_EQ(c.step(in), c.good) << c.what;
    }
    // A null pointer makes the reader empty, whatever size is claimed.
    ByteReader empty(nullptr, 100);
    EXPECT_EQ(empty.size(), 0u);
}

} // namespace
