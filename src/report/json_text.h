// Pieces of JSON text. Strings take any bytes and come out as valid JSON and
// valid UTF-8: well-formed UTF-8 passes as it is, each byte that is not part
// of a well-formed sequence becomes \u00XX (the character numbered like the
// byte), and quote, backslash, C0 and C1 controls, DEL and U+2028/U+2029 are
// escaped, so the text never holds a raw control character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The length of the well-formed UTF-8 sequence at bytes[0] (1 to 4), or 0
// when bytes[0] does not start one; available is at least 1.
size_t Utf8SequenceLength(const unsigned char *bytes, size_t available);

// Writes bytes as one JSON string, quotes included.
void WriteJsonString(FILE *stream, const char *bytes, size_t length);

// The room AppendJsonString may take for length bytes.
constexpr size_t JsonStringRoom(size_t length) {
    return 2 + 6 * length;
}

// Appends bytes as one JSON string, quotes included, at at, which has
// JsonStringRoom(length) characters of room; returns the end.
char *AppendJsonString(char *at, const char *bytes, size_t length);

// Appends the decimal digits of value at at; returns the end. At most 20
// characters.
char *AppendDecimal(char *at, uint64_t value);

// Appends the decimal digits of value, with a minus sign when negative.
char *AppendSigned(char *at, int64_t value);

// Appends text (NUL-terminated) at at; returns the end.
char *AppendText(char *at, const char *text);
