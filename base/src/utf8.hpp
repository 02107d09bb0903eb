// UTF-8 checks and Unicode white space, used wherever the program reads text
// it did not write itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvx {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Length of the well-formed UTF-8 sequence that starts at s[pos], or 0 when
// the bytes there are not one.
size_t utf8_sequence_length(std::string_view s, size_t pos);

// Decodes the code point at s[pos] and advances pos; a malformed sequence
// gives U+FFFD and advances one byte.
char32_t decode_utf8(std::string_view s, size_t& pos);
// The same, except that a malformed sequence gives one U+FFFD for its
// maximal subpart (the lead byte and the continuation bytes that could still
// have made a well-formed sequence), the replacement Unicode recommends: how
// the letter-case functions read text.
char32_t decode_utf8_maximal_subpart(std::string_view s, size_t& pos);
// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// The number of characters (code points) of a text, counted as decode_utf8
// reads them: a byte that is not part of a well-formed sequence is one.
size_t utf8_char_count(std::string_view s);
// The start of a text that holds its first `count` characters, counted the
// same way; the whole text when it has fewer. Never cuts a character.
std::string_view utf8_first_chars(std::string_view s, size_t count);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t cp);

// Removes Unicode white space at both ends.
std::string_view trim_unicode(std::string_view s);
// The same, as a text of its own.
std::string trimmed(std::string_view s);

// ASCII letters A-Z to lower case; other bytes unchanged.
std::string ascii_lower(std::string_view s);

// The lines of a text: each ends at a line feed, a carriage return at its
// end is dropped (a file written on Windows reads the same as one written
// here), a last line without line feed counts, and a final line feed makes
// no empty line after it.
std::vector<std::string_view> split_lines(std::string_view text);

// The bytes as UTF-8 text: each byte that is not part of a well-formed
// sequence becomes U+FFFD. For the output of other programs.
std::string lossy_utf8(std::string_view s);

}  // namespace kvx
