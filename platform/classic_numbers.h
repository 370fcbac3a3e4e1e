#pragma once
// Numbers in texts (parameter values, patch XML, display texts) are written and read
// with a '.' decimal point whatever locale the process runs in: Qt sets the C library's
// locale from the environment when its application object is made, and a host may do
// the same, so a German desktop would otherwise write "0,5" and misread "0.5".
//
// A ClassicNumbers object switches the calling thread to the "C" numeric conventions
// for its lifetime (uselocale; other threads and the process locale are untouched).
// Cheap enough for every text conversion; allocation-free after the first use.

namespace plat {

class ClassicNumbers {
public:
    ClassicNumbers() noexcept;
    ~ClassicNumbers();
    ClassicNumbers(const ClassicNumbers&) = delete;
    ClassicNumbers& operator=(const ClassicNumbers&) = delete;

private:
    void* previous_;
};

} // namespace plat
