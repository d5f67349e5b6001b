// Text and number operations on byte strings of the console's 8-bit code
// page: numeric value, printed number forms, upper-casing, cuts and
// comparison. Pure; errors are raised as Error.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace zeq {

// Longest text the programs hold.
inline constexpr std::size_t max_text = 32767;

// Reads a number from the start of `text`: leading blanks, tabs and LFs are
// skipped; then a sign, digits, a decimal point with digits and an exponent (E
// or D); or "&H", "&O", "&Q", "&B" or a bare "&" for hexadecimal, octal and
// binary. Stops at the first byte that does not fit. No digits gives 0; never
// fails.
double numeric_value(std::string_view text);

// The printed form of a number: a sign position (blank or "-"), the digits
// (whole numbers in full, never with an exponent; fractions in their shortest
// exact form) and one trailing blank. 99 gives " 99 ".
std::string number_text(double value);

// number_text without its trailing blank: 9600 gives " 9600".
std::string decimal_form(double value);

// a-z become A-Z, and the code-page letters 0x84 0x94 0x81 0x82 0xA4 0x86
// 0x87 become 0x8E 0x99 0x9A 0x90 0xA5 0x8F 0x80; every other byte stays.
std::string upper(std::string_view text);

// The first `n` bytes (the whole text when n is at or above its length).
// Fails with 5 when n is below 0.
std::string left(std::string_view text, long n, Where where = Where::current());

// The last `n` bytes; fails with 5 when n is below 0.
std::string right(std::string_view text, long n, Where where = Where::current());

// At most `length` bytes from column `start` (counted from 1); empty when
// start is beyond the end. Fails with 5 when start is below 1 or length below 0.
std::string middle(std::string_view text, long start, long length, Where where = Where::current());

// Overwrites at most `length` bytes of `text` from column `start` with the
// start of `replacement`, never changing the text's length; a start beyond
// the end leaves it unchanged. Fails with 5 as middle() does.
void replace_in_place(std::string& text, long start, long length, std::string_view replacement,
                      Where where = Where::current());

// The one-byte text of `code`; fails with 5 outside 0 to 255.
std::string character(long code, Where where = Where::current());

// Byte-wise comparison; a text that is the start of another is smaller.
// Returns <0, 0 or >0.
int compare(std::string_view a, std::string_view b);

// The first item of a typed line: leading blanks, tabs and LFs dropped; a
// leading double quote runs to the next double quote; otherwise up to the first
// comma or the end, trailing blanks included.
std::string first_item(std::string_view line);

}  // namespace zeq
