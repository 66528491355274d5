#include "report/json_text.h"

// The length of the well-formed UTF-8 sequence at bytes[0] (1 to 4), or 0
// when bytes[0] does not start one: no overlong forms, no surrogates, nothing
// above U+10FFFF.
size_t Utf8SequenceLength(const unsigned char *bytes, size_t available) {
    unsigned char lead = bytes[0];
    if (lead < 0x80) {
        return 1;
    }
    size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (available < length || bytes[1] < low || bytes[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; i++) {
        if (bytes[i] < 0x80 || bytes[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

namespace {

char *AppendEscape(char *at, unsigned int codePoint) {
    static const char digits[] = "0123456789abcdef";
    *at++ = '\\';
    *at++ = 'u';
    *at++ = digits[(codePoint >> 12) & 0xF];
    *at++ = digits[(codePoint >> 8) & 0xF];
    *at++ = digits[(codePoint >> 4) & 0xF];
    *at++ = digits[codePoint & 0xF];
    return at;
}

// Escapes one character or invalid byte at bytes[0]; returns the end of
// what it wrote and the number of bytes it took in *taken.
char *AppendCharacter(char *at, const unsigned char *bytes, size_t available, size_t *taken) {
    unsigned char byte = bytes[0];
    size_t length = Utf8SequenceLength(bytes, available);
    *taken = length == 0 ? 1 : length;
    if (length == 0) {
        return AppendEscape(at, byte);
    }
    if (length == 1) {
        switch (byte) {
        case '"':
            return AppendText(at, "\\\"");
        case '\\':
            return AppendText(at, "\\\\");
        case '\b':
            return AppendText(at, "\\b");
        case '\f':
            return AppendText(at, "\\f");
        case '\n':
            return AppendText(at, "\\n");
        case '\r':
            return AppendText(at, "\\r");
        case '\t':
            return AppendText(at, "\\t");
        default:
            break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            return AppendEscape(at, byte);
        }
        *at++ = static_cast<char>(byte);
        return at;
    }
    // C1 controls (U+0080-U+009F) and the line and paragraph separators,
    // which end a line for some readers.
    if (length == 2 && byte == 0xC2 && bytes[1] < 0xA0) {
        return AppendEscape(at, bytes[1]);
    }
    if (length == 3 && byte == 0xE2 && bytes[1] == 0x80 && (bytes[2] == 0xA8 || bytes[2] == 0xA9)) {
        return AppendEscape(at, 0x2000u + bytes[2] - 0x80u);
    }
    for (size_t i = 0; i < length; i++) {
        *at++ = static_cast<char>(bytes[i]);
    }
    return at;
}

} // namespace

char *AppendText(char *at, const char *text) {
    while (*text != '\0') {
        *at++ = *text++;
    }
    return at;
}

char *AppendDecimal(char *at, uint64_t value) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        *at++ = digits[--count];
    }
    return at;
}

char *AppendSigned(char *at, int64_t value) {
    if (value < 0) {
        *at++ = '-';
        // Negated as unsigned, so that the most negative value is safe too.
        return AppendDecimal(at, 0 - static_cast<uint64_t>(value));
    }
    return AppendDecimal(at, static_cast<uint64_t>(value));
}

char *AppendJsonString(char *at, const char *bytes, size_t length) {
    const auto *input = reinterpret_cast<const unsigned char *>(bytes);
    *at++ = '"';
    size_t offset = 0;
    while (offset < length) {
        // Printable ASCII but the quote and the backslash passes as it is:
        // most names are nothing else.
        unsigned char byte = input[offset];
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            *at++ = static_cast<char>(byte);
            offset++;
            continue;
        }
        size_t taken = 0;
        at = AppendCharacter(at, input + offset, length - offset, &taken);
        offset += taken;
    }
    *at++ = '"';
    return at;
}

void WriteJsonString(FILE *stream, const char *bytes, size_t length) {
    // Written in pieces through a small buffer: one input byte takes at most
    // six characters of output.
    char buffer[512];
    char *at = buffer;
    const auto *input = reinterpret_cast<const unsigned char *>(bytes);
    *at++ = '"';
    size_t offset = 0;
    while (offset < length) {
        if (at - buffer > static_cast<ptrdiff_t>(sizeof buffer) - 8) {
            fwrite(buffer, 1, static_cast<size_t>(at - buffer), stream);
            at = buffer;
        }
        size_t taken = 0;
        at = AppendCharacter(at, input + offset, length - offset, &taken);
        offset += taken;
    }
    *at++ = '"';
    fwrite(buffer, 1, static_cast<size_t>(at - buffer), stream);
}
