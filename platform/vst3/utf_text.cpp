/*
 * Converts zero-terminated text between UTF-8 and UTF-16 one code point at a time, and copies
 * finished strings into fixed-size buffers. Going to UTF-16, decodeUtf8 validates each sequence
 * and the caller splits large code points into surrogate pairs; going back, the caller joins the
 * pairs and appendUtf8 encodes them. The functions share no mutable state, and a null source gives
 * an empty string.
 */
#include "platform/vst3/utf_text.h"

#include <cstdint>

namespace plat {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point starting at s[i]; advances i.
char32_t decodeUtf8(const unsigned char* s, std::size_t& i)
{
    const unsigned char c = s[i++];
    if (c < 0x80)
        return c;
    int extra = 0;
    char32_t cp = 0;
    // Smallest code point that needs this length; C0 80 decodes to 0, below 0x80, so an overlong
    // form cannot slip a zero into the result.
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
    else
        return kReplacement;
    for (int k = 0; k < extra; ++k) {
        // The terminating zero fails the continuation test, so a sequence cut short by the end of
        // the text never reads beyond it.
        const unsigned char n = s[i];
        if ((n & 0xC0) != 0x80)
            return kReplacement;   // truncated sequence; the byte is read again as a new start
        cp = (cp << 6) | (n & 0x3F);
        ++i;
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    return cp;
}

// Does not check cp: the caller must already have replaced lone surrogates.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::u16string utf8ToUtf16(const char* text)
{
    std::u16string out;
    if (!text)
        return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (s[i]) {
        const char32_t cp = decodeUtf8(s, i);
        if (cp >= 0x10000) {
            // U+1F600 gives v = 0xF600, hence the pair D83D DE00.
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(const char16_t* text)
{
    std::string out;
    if (!text)
        return out;
    for (std::size_t i = 0; text[i]; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // At worst this reads the terminator, since text[i] is not zero. An unpaired unit
            // leaves i alone, so the next one is handled by itself.
            const char32_t low = text[i + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                cp = kReplacement;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

void copyUtf8(char* dest, std::size_t size, const std::string& text)
{
    if (!dest || size == 0)
        return;
    // One byte is kept for the terminator. With size 3 and bytes 61 E2 82 AC, n starts at 2, steps
    // back to 1 and only 61 is copied.
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // Step back over continuation bytes so the cut does not split a character.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    text.copy(dest, n);
    dest[n] = 0;
}

void copyUtf16(char16_t* dest, std::size_t size, const std::u16string& text)
{
    if (!dest || size == 0)
        return;
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // text[n] is the first unit left out; n > 0 keeps the unsigned count from wrapping when size
    // is 1.
    if (n < text.size() && n > 0 && text[n] >= 0xDC00 && text[n] <= 0xDFFF)
        --n;   // do not keep half of a surrogate pair
    text.copy(dest, n);
    dest[n] = 0;
}

} // namespace plat
