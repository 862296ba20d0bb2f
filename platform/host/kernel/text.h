// text.h - bounded text in a fixed buffer: what the kernel uses where a program would use a string.
#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>

namespace host {

// Up to N - 1 bytes and a terminating NUL. What does not fit is cut and `cut` is set, so a
// caller can refuse a path or a name that would not fit rather than use a shorter one.
template <size_t N> struct Text {
    static_assert(N > 1);
    char data[N]; // what lies past the NUL is never read
    size_t size = 0;
    bool cut = false;

    Text() { data[0] = '\0'; }
    Text(std::string_view text) { append(text); }

    Text& append(std::string_view text) {
        size_t room = N - 1 - size;
        size_t n = text.size() < room ? text.size() : room;
        std::memcpy(data + size, text.data(), n);
        size += n;
        data[size] = '\0';
        cut = cut || n < text.size();
        return *this;
    }
    Text& operator+=(std::string_view text) { return append(text); }
    Text& operator+=(char c) { return append(std::string_view(&c, 1)); }
    void clear() {
        size = 0;
        data[0] = '\0';
        cut = false;
    }
    const char* c_str() const { return data; }
    std::string_view view() const { return {data, size}; }
    operator std::string_view() const { return view(); }
    bool empty() const { return size == 0; }
};

} // namespace host
