#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qvext {

// One character of UTF-8 text. A byte that begins no valid character stands alone as a
// character of its own, kNotUnicode + the byte, which folds to itself and is no letter.
struct Utf8Char {
    char32_t code = 0;
    unsigned length = 0; // bytes; 0 when the text ends inside a character that may be valid
};

inline constexpr char32_t kNotUnicode = 0x110000;

// The character that begins at text[0]; text must not be empty.
Utf8Char decodeUtf8(std::string_view text);

// The character that ends just before text[end], looking back at most 4 bytes; kNotUnicode
// when end is 0.
char32_t codeBefore(std::string_view text, std::size_t end);

// Unicode simple case folding (one character to one character).
char32_t foldCase(char32_t code);

// Letters (general category L), decimal digits (Nd) and '_'.
bool isWordCode(char32_t code);

// Every character whose case folding is folded (which must be folded itself), itself first.
std::vector<char32_t> caseVariants(char32_t folded);

// The UTF-8 bytes of a character; a kNotUnicode one gives its byte back.
void appendUtf8(char32_t code, std::string &out);

} // namespace qvext
