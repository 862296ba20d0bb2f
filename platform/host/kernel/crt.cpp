// crt.cpp - the platform run-time's wide-character functions, on 16-bit characters.
#include "platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Appends to a bounded buffer of `count` characters, the terminator included when it fits.
struct Out {
    WCHAR* buffer;
    size_t count;
    size_t length = 0;
    bool truncated = false;
    void put(WCHAR c) {
        if (length < count) {
            buffer[length++] = c;
        } else {
            truncated = true;
        }
    }
};

void putNumber(Out& out, unsigned long long value, unsigned base, bool upper, bool negative,
               int width, bool zeroPad, bool leftAlign) {
    char digits[24];
    int n = 0;
    do {
        unsigned d = static_cast<unsigned>(value % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
        value /= base;
    } while (value);
    int length = n + (negative ? 1 : 0);
    if (!leftAlign && !zeroPad) {
        for (int i = length; i < width; ++i) {
            out.put(u' ');
        }
    }
    if (negative) {
        out.put(u'-');
    }
    if (!leftAlign && zeroPad) {
        for (int i = length; i < width; ++i) {
            out.put(u'0');
        }
    }
    while (n) {
        out.put(static_cast<WCHAR>(digits[--n]));
    }
    if (leftAlign) {
        for (int i = length; i < width; ++i) {
            out.put(u' ');
        }
    }
}

// The wsprintf conversions: %d %i %u %x %X %c %s (wide) %%, with '-', '0', width and 'l'.
void format(Out& out, const WCHAR* f, va_list args) {
    for (; f && *f; ++f) {
        if (*f != u'%') {
            out.put(*f);
            continue;
        }
        ++f;
        bool leftAlign = false, zeroPad = false;
        for (; *f == u'-' || *f == u'0'; ++f) {
            (*f == u'-' ? leftAlign : zeroPad) = true;
        }
        int width = 0;
        for (; *f >= u'0' && *f <= u'9'; ++f) {
            width = width * 10 + (*f - u'0');
        }
        // 'l' takes a long, 32 bits on the device; 'h' a short, promoted to int as any.
        bool isLong = false;
        for (; *f == u'l' || *f == u'h'; ++f) {
            isLong = isLong || *f == u'l';
        }
        switch (*f) {
        case u'd':
        case u'i': {
            long long v = isLong ? static_cast<int32_t>(va_arg(args, long)) : va_arg(args, int);
            putNumber(out, v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v, 10, false, v < 0,
                      width, zeroPad, leftAlign);
            break;
        }
        case u'u':
        case u'x':
        case u'X': {
            uint32_t v = isLong ? static_cast<uint32_t>(va_arg(args, unsigned long))
                                : va_arg(args, unsigned);
            putNumber(out, v, *f == u'u' ? 10 : 16, *f == u'X', false, width, zeroPad, leftAlign);
            break;
        }
        case u'c':
            out.put(static_cast<WCHAR>(va_arg(args, int)));
            break;
        case u's': {
            const WCHAR* s = va_arg(args, const WCHAR*);
            for (; s && *s; ++s) {
                out.put(*s);
            }
            break;
        }
        case u'%':
            out.put(u'%');
            break;
        case 0:
            --f; // a lone '%' at the end
            break;
        default:
            out.put(*f);
        }
    }
    // As the run-time does: a terminator only where room is left for it.
    if (out.length < out.count) {
        out.buffer[out.length] = 0;
    }
}

} // namespace

size_t wcslen(const WCHAR* text) {
    size_t n = 0;
    while (text && text[n]) {
        ++n;
    }
    return n;
}

WCHAR* wcscpy(WCHAR* destination, const WCHAR* source) {
    size_t i = 0;
    for (; source[i]; ++i) {
        destination[i] = source[i];
    }
    destination[i] = 0;
    return destination;
}

WCHAR* _itow(int value, WCHAR* buffer, int radix) {
    if (radix < 2 || radix > 36) {
        buffer[0] = 0;
        return buffer;
    }
    // Like the run-time: negative numbers get a sign only in base 10.
    bool negative = value < 0 && radix == 10;
    unsigned long long magnitude =
        negative ? 0ULL - static_cast<long long>(value) : static_cast<unsigned>(value);
    char digits[40];
    int n = 0;
    do {
        unsigned d = static_cast<unsigned>(magnitude % radix);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        magnitude /= radix;
    } while (magnitude);
    size_t i = 0;
    if (negative) {
        buffer[i++] = u'-';
    }
    while (n) {
        buffer[i++] = static_cast<WCHAR>(digits[--n]);
    }
    buffer[i] = 0;
    return buffer;
}

int wsprintfW(LPWSTR buffer, LPCWSTR format_, ...) {
    Out out{buffer, 1023}; // the documented limit of wsprintf's output, with its terminator
    va_list args;
    va_start(args, format_);
    format(out, format_, args);
    va_end(args);
    buffer[out.length] = 0; // always terminated, unlike _snwprintf
    return static_cast<int>(out.length);
}

// The run-time's bounded formatting: at most `count` characters, terminated only when the text
// is shorter than `count`. A text of exactly `count` characters fills the buffer without a
// terminator and returns `count`; a longer one is cut to `count` characters, unterminated, and
// returns -1. Callers pass one less than their buffer and keep its last character zero.
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format_, ...) {
    Out out{buffer, count};
    va_list args;
    va_start(args, format_);
    format(out, format_, args);
    va_end(args);
    return out.truncated ? -1 : static_cast<int>(out.length);
}

int _snprintf(char* buffer, size_t count, const char* format_, ...) {
    va_list args;
    va_start(args, format_);
    int length = std::vsnprintf(nullptr, 0, format_, args);
    va_end(args);
    if (length < 0) {
        return -1;
    }
    // The whole text in a buffer of its own, then as much as the caller's holds: the host's
    // vsnprintf always ends what it writes, which the device's never does at an exact fit.
    char small[512];
    size_t size = static_cast<size_t>(length) + 1;
    char* text = size <= sizeof small ? small : static_cast<char*>(std::malloc(size));
    if (!text) {
        return -1;
    }
    va_start(args, format_);
    std::vsnprintf(text, size, format_, args);
    va_end(args);
    size_t kept = std::min(static_cast<size_t>(length), count);
    std::memcpy(buffer, text, kept);
    if (kept < count) {
        buffer[kept] = 0;
    }
    if (text != small) {
        std::free(text);
    }
    return static_cast<size_t>(length) > count ? -1 : length;
}
