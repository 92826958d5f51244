// Charset conversion to and from UTF-8 through ICU, loaded at run time, and
// the UTF-8 test of byte strings.
#pragma once

// Whether a NUL-terminated byte string is UTF-8 text. Pure ASCII and the
// empty text count as UTF-8; control bytes other than BEL, BS, HT, LF, FF,
// CR and ESC do not. Overlong forms and surrogates are not checked.
bool IsUtf8Text(const char* text);
