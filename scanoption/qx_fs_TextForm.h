// The text form of a scan option (CQxSScanOption::Dump, SaveToString,
// ImportFromString, GetHeaderLength): sixteen decimal digits giving the
// offset L of the body, the scan option's line (name TAB charset), one line
// per filter (id TAB name TAB charset TAB position), every line ending in
// CR LF, and from L on the settings text of all filters.
#pragma once

#include <cstdint>

#include "int_common/src/Uuid.h"
#include "int_common/src/f_ini.h"
#include "int_common/src/qxString.h"

// First line of the body; the rule-file marker starts at byte 13, so a body
// saved on its own reads as a plain rule file.
inline constexpr char QX_TEXT_FORM_COMMENT[] =
    "; Written by Quendrix Configuration Rivazidi v5.0 (c) Quendrix makers";

// The dump's writer to standard output; it owns no file.
class f_write_text_stdout : public f_write_text_file {
public:
    f_write_text_stdout() = default;
    // False when standard output refuses the text.
    bool Write(const char* text) override;
};

// The value of the leading hexadecimal digits (either case); 0 for NULL.
uint32_t qx_fs_HexTextToUInt(const char* text);
// Reads the 16 comma-separated values that qx_fs_GuidToHexText writes; the
// low eight bits of each become the next byte. False, leaving *id alone,
// unless there are exactly 16 values of 1 to 8 hexadecimal digits each.
bool qx_fs_HexTextToGuid(const cString& text, tagQxUuidStruc* id);
