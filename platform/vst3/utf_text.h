#pragma once
// UTF-8 <-> UTF-16 conversion for the SDK's fixed-size text fields. Malformed input
// becomes U+FFFD; copies into fixed fields are cut at a character boundary and always
// end with a terminating zero.
#include <cstddef>
#include <string>

namespace plat {

std::u16string utf8ToUtf16(const char* text);
std::string utf16ToUtf8(const char16_t* text);

// Copies text into dest[size] (size > 0), cut so that no character is split.
void copyUtf8(char* dest, std::size_t size, const std::string& text);
void copyUtf16(char16_t* dest, std::size_t size, const std::u16string& text);

} // namespace plat
