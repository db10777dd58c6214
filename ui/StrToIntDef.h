// The run-time library's conversion of text to a number, as the counter fields read it.
#pragma once

#include <QString>

// Optional leading spaces, an optional sign, then decimal digits, or hexadecimal digits after
// "$", "x", "X", "0x" or "0X". Anything else, or a value outside 32 bits signed, gives
// defaultValue.
int StrToIntDef(const QString& text, int defaultValue);
