/*
 * Decodes and encodes UTF-8 one character at a time, keeping each byte that begins no valid
 * character as a character of its own (kNotUnicode + byte), so decoding and then appendUtf8 give
 * the same bytes back. Case folding and word tests handle ASCII by hand and ask ICU for the rest,
 * and caseVariants reads a table built on first use from foldCase.
 */
#include "unicode_text.h"

#include <unicode/uchar.h>

#include <array>
#include <map>
#include <mutex>

namespace qvext {
namespace {

bool continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// The characters whose folding differs from themselves, by what they fold to. Built once, by
// asking every code point: a few milliseconds, the first time case is ignored.
const std::map<char32_t, std::vector<char32_t>> &foldedFrom()
{
    // A function-local static, so the table is built once even when several threads ask first.
    static const auto table = [] {
        std::map<char32_t, std::vector<char32_t>> t;
        for (char32_t c = 0; c < kNotUnicode; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            const char32_t f = foldCase(c);
            if (f != c)
                t[f].push_back(c);
        }
        return t;
    }();
    return table;
}

} // namespace

Utf8Char decodeUtf8(std::string_view text)
{
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80)
        return {b0, 1};
    unsigned need = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        code = b0 & 0x1F;
        least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        code = b0 & 0x0F;
        least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        code = b0 & 0x07;
        least = 0x10000;
    } else {
        // A continuation byte, C0, C1 or F5 and above: no character begins here, so the byte
        // stands alone.
        return {kNotUnicode + b0, 1};
    }
    for (unsigned i = 1; i <= need; ++i) {
        // Length 0 tells the caller the text ran out inside a character that more bytes might
        // complete.
        if (i >= text.size())
            return {kNotUnicode + b0, 0};
        const auto b = static_cast<unsigned char>(text[i]);
        // Only the lead byte is taken, so the byte that broke the sequence is decoded afresh next.
        if (!continuation(b))
            return {kNotUnicode + b0, 1};
        code = code << 6 | (b & 0x3F);
        // Overlong forms, surrogates and code points past Unicode show at the second byte.
        if (i == 1 && need >= 2) {
            // top is the least code point with the bits seen so far: E0 80 gives 0 (overlong), ED
            // A0 gives 0xD800 (surrogate), F4 90 gives 0x110000 (past Unicode).
            const char32_t top = code << (6 * (need - 1));
            if (top < least || (top >= 0xD800 && top <= 0xDFFF) || top >= kNotUnicode)
                return {kNotUnicode + b0, 1};
        }
    }
    if (code < least)
        return {kNotUnicode + b0, 1};
    return {code, need + 1};
}

char32_t codeBefore(std::string_view text, std::size_t end)
{
    if (end == 0)
        return kNotUnicode;
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80)
        return last;
    std::size_t start = end - 1;
    // Steps back over continuation bytes to the lead byte, 4 bytes at most; for C3 A9 ending at
    // end, start stops on C3 and decoding gives 0xE9 of length 2.
    while (start > 0 && end - start < 4 && continuation(static_cast<unsigned char>(text[start])))
        --start;
    const Utf8Char c = decodeUtf8(text.substr(start, end - start));
    // When the bytes found are not one character ending exactly at end, the last byte alone is the
    // character.
    return c.length == end - start ? c.code : kNotUnicode + last;
}

char32_t foldCase(char32_t code)
{
    if (code < 0x80)
        return code >= 'A' && code <= 'Z' ? code + 32 : code;
    if (code >= kNotUnicode)
        return code;
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(code), U_FOLD_CASE_DEFAULT));
}

bool isWordCode(char32_t code)
{
    if (code < 0x80)
        return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
               (code >= '0' && code <= '9') || code == '_';
    if (code >= kNotUnicode)
        return false;
    const auto c = static_cast<UChar32>(code);
    return u_isalpha(c) || u_isdigit(c);
}

std::vector<char32_t> caseVariants(char32_t folded)
{
    std::vector<char32_t> out{folded};
    if (folded < 0x80 && !(folded >= 'a' && folded <= 'z'))
        return out;
    const auto &table = foldedFrom();
    // For 's', foldCase('S') is 's', so the list holds 's', then 'S' and any other character that
    // folds to 's'.
    if (const auto found = table.find(folded); found != table.end())
        out.insert(out.end(), found->second.begin(), found->second.end());
    return out;
}

void appendUtf8(char32_t code, std::string &out)
{
    if (code >= kNotUnicode) {
        // A stray byte kept by decodeUtf8 is written back as that single byte.
        out += static_cast<char>(code - kNotUnicode);
    } else if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace qvext
