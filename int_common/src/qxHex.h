// Hexadecimal digits, for the text forms that carry numbers and bytes as
// hex.
#pragma once

// 0-15, or -1 for anything that is not a hex digit.
constexpr int qx_HexDigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The lower-case digit of the low four bits.
constexpr char qx_HexDigitLower(unsigned v)
{
    return "0123456789abcdef"[v & 15];
}
