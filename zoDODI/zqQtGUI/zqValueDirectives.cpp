/*
 * Expands the '%' directives of a text into numbers computed from one value, or into strings
 * supplied by a requester. expandValueDirectives() looks for each '%' and lets readDirective()
 * gather the options into a fresh Directive until a closing letter produces the result. Malformed
 * directives stay in the output as written.
 */
#include "zoDODI/zqQtGUI/zqValueDirectives.h"

#include <QByteArray>

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "zoDODI/zqQtGUI/zqFrame.h"

namespace {

// Numbers in directives are read with the C locale's decimal point, whatever the
// process locale is.
locale_t cLocale()
{
    // Made once and kept for the life of the process. Under a locale with a decimal comma, plain
    // strtod would stop at the point in "0.5" and read 0.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

struct Directive {
    double lo = 0.0, hi = 1.0, k = 1.0;
    long precision = 2;
    // These tell a given limit from a default one, since 'd' and 'f' bring default limits of their
    // own while 'l' uses 0 and 1.
    bool loSet = false, hiSet = false;
    bool sign = false;
    bool placeholder = false;
    QString result;
};

// Reads one directive from the '%' at start. Answers the position after it, or -1 when it
// is malformed, with *resume the position the scan goes on from.
int readDirective(const QByteArray& latin, int start, double v, Directive& d, int* resume)
{
    const int size = latin.size();
    const char* base = latin.constData();
    int i = start + 1;
    while (true) {
        if (i >= size) {
            *resume = size;
            return -1;
        }
        const char c = base[i];
        switch (c) {
        case '%': d.result = QStringLiteral("%"); return i + 1;
        case '+': d.sign = true; ++i; continue;
        case '.': {
            char* end = nullptr;
            errno = 0;
            const long p = std::strtol(base + i + 1, &end, 10);
            if (end == base + i + 1) {
                *resume = i + 1;
                return -1;
            }
            d.precision = p;
            i = static_cast<int>(end - base);
            continue;
        }
        case '>':
        case '<':
        case '*': {
            char* end = nullptr;
            const double x = strtod_l(base + i + 1, &end, cLocale());
            if (end == base + i + 1) {
                *resume = i + 1;
                return -1;
            }
            if (c == '>') {
                d.lo = x;
                d.loSet = true;
            } else if (c == '<') {
                d.hi = x;
                d.hiSet = true;
            } else {
                d.k = x;
            }
            i = static_cast<int>(end - base);
            continue;
        }
        case 'd': {
            const double lo = d.loSet ? d.lo : -144.0;
            const double hi = d.hiSet ? d.hi : 0.0;
            // Takes the value as a linear gain and turns it into decibels, capped at hi: with the
            // defaults 0.5 gives "-6.02", and anything above 1.0 gives "0.00".
            const double x = v > std::pow(10.0, hi * 0.05) ? hi : 20.0 * std::log10(v);
            d.result = QString::number((x - lo) * d.k + lo, 'f', static_cast<int>(d.precision));
            return i + 1;
        }
        case 'f': {
            const double lo = d.loSet ? std::max(d.lo, 0.0000000001) : 20.0;
            const double hi = d.hiSet ? std::max(d.hi, 0.0000000001) : 20000.0;
            // Equal steps of the value multiply the result equally: with the defaults 0.5 gives
            // "632.46". The floor on both limits keeps the ratio positive and its divisor off
            // zero.
            const double x = lo * std::pow(hi / lo, v);
            d.result = QString::number((x - lo) * d.k + lo, 'f', static_cast<int>(d.precision));
            return i + 1;
        }
        case 'l':
            // "%.1>-10<10l" at 0.75 gives 20 * 0.75 - 10, so "5.0".
            d.result = QString::number((d.hi - d.lo) * d.k * v + d.lo, 'f', static_cast<int>(d.precision));
            return i + 1;
        case 'n':
        case 'N':
        case 't':
        case 'u':
        case 'v':
            d.placeholder = true;
            d.result = QStringLiteral("%") + QChar(c);
            return i + 1;
        default:
            *resume = i + 1;
            return -1;
        }
    }
}

} // namespace

QString expandValueDirectives(const QString& text, double value, ValueStringRequester* requester)
{
    // Latin-1 has one byte for each QChar, so an index into the text is valid in the bytes too;
    // UTF-8 would shift them.
    const QByteArray latin = text.toLatin1();
    QString out;
    int copyFrom = 0; // end of the last finished directive, or the last malformed one's '%'
    int scan = 0;
    while (true) {
        const int percent = text.indexOf(QChar('%'), scan);
        if (percent < 0) {
            out += text.midRef(copyFrom);
            return out;
        }
        out += text.midRef(copyFrom, percent - copyFrom);
        copyFrom = percent;
        Directive d;
        int resume = 0;
        const int end = readDirective(latin, percent, value, d, &resume);
        if (end < 0) {
            // copyFrom stays on the malformed '%', so the next round copies it as plain text: "5%x
            // %l" at 0.5 becomes "5%x 0.50".
            scan = resume;
            continue;
        }
        QString result = d.result;
        if (d.sign && !result.startsWith(QChar('-')) && !result.startsWith(QChar('+')))
            result.prepend(QChar('+'));
        // Without a requester the placeholder stays as its own text. The answer is not scanned
        // again, so a '%' in it is kept.
        if (d.placeholder && requester)
            result = requester->requestValueString(result, value);
        out += result;
        copyFrom = scan = end;
    }
}
