// The table's cells as the bytes their printf formats give, written by hand:
// a table of many rows spends most of its user time in printf otherwise.
#pragma once

#include <cstdint>

// The longest cell below, with its blank: "-2147483648 ".
constexpr int kTableCellMax = 12;

// What "%#8x " writes for name at at; returns the end.
char *AppendNameCell(char *at, uint32_t name);

// What "%8d " writes for count at at; returns the end.
char *AppendCountCell(char *at, int count);

// What "%8u" writes for value at at; returns the end.
char *AppendCounter(char *at, uint32_t value);
