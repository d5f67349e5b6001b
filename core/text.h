// Text and number operations on byte strings of the console's 8-bit code
// page: numeric value, printed number forms, upper-casing, cuts and
// comparison; and the one form in which a value from outside is echoed in a
// line of text. Pure; errors are raised as Error.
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

// True for the ASCII digits 0-9.
bool is_digit(char c);

// a-z as A-Z, every other byte as it is: for the ASCII words of protocols
// and rules (upper() also takes the code page's letters).
char upper_ascii(char c);
// `text` with a-z as A-Z (upper_ascii of each byte).
std::string upper_ascii(std::string_view text);

// `text` without its leading and trailing bytes of `blanks` (blanks and
// tabs unless told otherwise).
std::string_view trimmed(std::string_view text, std::string_view blanks = " \t");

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

// The form in which every value from outside the program is echoed in a
// line of text: an argument, an environment value, a file, device or host
// name, the program's own name (argv[0]), in a refusal, a line in words or
// a message. The value is taken as bytes (a UTF-8 or ASCII locale's); what a
// terminal could act on is written as a visible escape, so the value can
// neither control the terminal nor split the line:
//   - C0 (0x00-0x1F) and DEL (0x7F) become "\xHH" (two lower-case hex
//     digits): "\x1b", "\x0a", "\x7f";
//   - the C1 controls, raw (0x80-0x9F) or in UTF-8 (U+0080-U+009F, C2 80 to
//     C2 9F), become "\xHH" for each byte: "\x9b", "\xc2\x9b";
//   - a byte that is no part of well-formed UTF-8 (a stray continuation, a
//     cut sequence, an overlong or surrogate form, beyond U+10FFFF) becomes
//     "\xHH", since a lenient decoder could read a control from it;
//   - a backslash becomes "\\", so that every escape reads back to
//     exactly one byte and a value that holds "\x1b" itself is told apart;
//   - every other byte, and each well-formed UTF-8 character from U+00A0 up,
//     is kept as it is.
// Callers pass values raw and escape each exactly once, where the line is
// put together. Text from the air never comes here: it is shown as glyphs.
// Never fails.
std::string shown_value(std::string_view value);

// shown_value for a name in the console's code page, as the screen shows it
// (a log name on the status line): C0, DEL and the backslash are escaped the
// same way; the bytes from 0x80 up are the code page's letters and stay,
// since the screen draws every byte as its glyph. Never fails.
std::string shown_code_page_value(std::string_view name);

}  // namespace zeq
