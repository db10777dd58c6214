/*
 * Turns text into an int in one pass from left to right: prefix first, then digit by digit through
 * DigitValue, giving up with the default at the first thing that does not fit.
 */
#include "StrToIntDef.h"

#include <limits>

namespace {

int DigitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int value = 99;
    if (u >= '0' && u <= '9')
        value = u - '0';
    else if (u >= 'a' && u <= 'f')
        value = u - 'a' + 10;
    else if (u >= 'A' && u <= 'F')
        value = u - 'A' + 10;
    // 99 fails in either base; "a" is worth 10, a digit in base 16 but -1 in base 10.
    return value < base ? value : -1;
}

} // namespace

int StrToIntDef(const QString& text, int defaultValue)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';

    int base = 10;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == n)
        return defaultValue; // no digits at all

    // Accumulate the magnitude; one past INT_MAX is still allowed for INT_MIN.
    const long long limit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    long long magnitude = 0;
    for (; i < n; ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0)
            return defaultValue;
        magnitude = magnitude * base + digit;
        // Checked at each digit, so the product stays far inside long long however long the text
        // is.
        if (magnitude > limit)
            return defaultValue;
    }
    // "-2147483648" passes, "2147483648" does not; "$FFFFFFFF" gives the default, not -1.
    if (!negative && magnitude == limit)
        return defaultValue;
    return static_cast<int>(negative ? -magnitude : magnitude);
}
