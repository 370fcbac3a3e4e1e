#pragma once
// Number texts that read and print the same in every process locale. A host may run
// the plug-in with a locale whose decimal mark is a comma (Qt sets the process locale
// from the environment); parameter texts and file texts still use "0.5".
//
//   ClassicNumberLocale c;                 // this thread formats in the "C" locale
//   std::snprintf(buf, n, "%.2f", v);      // "0.50" whatever the process locale
//
//   float v; if (parseNumberText("0.5 ms", v)) ...
#include <clocale>
#include <cstddef>

#include <locale.h>

// For the lifetime of the object the calling thread formats and scans numbers in the
// "C" locale; the previous thread locale returns afterwards. Not for the audio thread.
class ClassicNumberLocale {
public:
    ClassicNumberLocale();
    ~ClassicNumberLocale();
    ClassicNumberLocale(const ClassicNumberLocale&) = delete;
    ClassicNumberLocale& operator=(const ClassicNumberLocale&) = delete;

private:
    locale_t previous_;
};

// Reads a decimal number after optional white space and an optional '+' sign, with '.'
// as the decimal mark. On success stores the value (never NaN) and, when end is given,
// the position after the number.
bool parseNumberText(const char* text, float& value, const char** end = nullptr);
