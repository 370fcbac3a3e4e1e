#include "platform/classic_numbers.h"

#include <clocale>
#include <locale.h>

namespace plat {

namespace {

locale_t classicLocale() noexcept
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

ClassicNumbers::ClassicNumbers() noexcept : previous_(nullptr)
{
    if (locale_t c = classicLocale())
        previous_ = uselocale(c);
}

ClassicNumbers::~ClassicNumbers()
{
    if (previous_)
        uselocale(static_cast<locale_t>(previous_));
}

} // namespace plat
