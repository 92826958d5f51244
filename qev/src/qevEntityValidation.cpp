/*
 * Decides whether a matched value is plausible for its kind. validateEntityValue is the way in: it
 * turns full-width digits, hyphens and blanks into ASCII, and Dispatch picks a check by validator
 * id. The number checks pull the digits out of the value and test ranges and check digits, while
 * the date checks go by where the separators stand. initializeEntityValidation loads the area
 * codes, the name lists and the external library that some checks rely on, so it has to finish
 * before values are validated.
 */
#include "qev/src/qevEntityValidation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qev/src/qevAmericanNameValidate.h"
#include "qev/src/qevEntityUtil.h"
#include "qev/src/qevLog.h"
#include "qev/src/qevSpanishName.h"
#include "qev/src/qevVxeLoader.h"

namespace {

constexpr int kAreaCodes = 1000;

// Validation data: loaded at set-up, read while matching.
int g_ssnGroup[kAreaCodes];
// Until the data file is read all flags are 0, and ValidatePhone turns down every ten-digit
// number.
uint32_t g_areaCodeFlags[kAreaCodes];
std::string g_dataDir;
QevVxeLibrary* g_vxe = nullptr;

// ---- Digits ----

constexpr int kMaxDigits = 31;

// The value's digits, at most `max` of them: -1 as soon as one more is met.
int Digits(const uint8_t* v, uint32_t n, int* d, int max)
{
    int count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!isQevDigit(v[i]))
            continue;
        // Tested before the store, so d never holds more than max digits. The -1 also fails the
        // callers' tests on the count, so a value with too many digits is refused without a
        // special case.
        if (count == max)
            return -1;
        d[count++] = v[i] - '0';
    }
    return count;
}

int Number(const int* d, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i)
        value = value * 10 + d[i];
    return value;
}

// ok is only ever cleared, so several calls can share one flag that starts as true. Once it is
// false the numbers mean nothing.
int NumberAt(const uint8_t* v, uint32_t from, uint32_t count, bool* ok)
{
    int value = 0;
    for (uint32_t i = from; i < from + count; ++i) {
        if (!isQevDigit(v[i]))
            *ok = false;
        value = value * 10 + (v[i] - '0');
    }
    return value;
}

// Counts from the right: the last digit is taken as it is and every second one is doubled. The
// table holds the digit sum of the doubled value, 7 giving 14 and so 5. For 1230 the sum is 0 + 6
// + 2 + 2 = 10, which passes.
bool Luhn(const int* d, int count)
{
    static const int doubled[10] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9};
    int sum = 0;
    for (int i = count - 1, k = 0; i >= 0; --i, ++k)
        sum += (k % 2) ? doubled[d[i]] : d[i];
    return sum % 10 == 0;
}

bool Weighted(const int* d, const int* weights, int count, int modulus)
{
    int sum = 0;
    for (int i = 0; i < count; ++i)
        sum += d[i] * weights[i];
    return sum % modulus == 0;
}

bool GregorianLeap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// ---- Validators ----

int ValidateLuhn(const uint8_t* v, uint32_t n)
{
    int d[kMaxDigits];
    const int count = Digits(v, n, d, kMaxDigits);
    return count >= 4 && Luhn(d, count) ? 1 : 0;
}

// Separators are ignored and the nine digits are read as parts of 3, 2 and 4. One single number is
// refused although each of its parts is in range.
int ValidateSSN(const uint8_t* v, uint32_t n)
{
    int d[9];
    if (Digits(v, n, d, 9) != 9)
        return 0;
    const int area = Number(d, 0, 3), group = Number(d, 3, 2), serial = Number(d, 5, 4);
    if (area == 0 || area == 666 || area >= 900 || group == 0 || serial == 0)
        return 0;
    return area == 78 && group == 5 && serial == 1120 ? 0 : 1;
}

int ValidateCard(const uint8_t* v, uint32_t n)
{
    int d[19];
    const int count = Digits(v, n, d, 19);
    if (count < 14)
        return 0;
    const int p2 = Number(d, 0, 2), p3 = Number(d, 0, 3), p4 = Number(d, 0, 4);
    // The leading digits decide which lengths from 14 to 19 are allowed; whatever breaks out of
    // the switch still has to pass the Luhn sum.
    switch (d[0]) {
    case 1:
        if (count != 15 || p4 != 1800)
            return 0;
        break;
    case 2:
        if (p4 >= 2221 && p4 <= 2720) {
            if (count != 16)
                return 0;
        } else if (count != 15 || p4 != 2131) {
            return 0;
        }
        break;
    case 3:
        // With 16 digits no further prefix is tested. Below, 34 and 37 need 15 digits, and the
        // prefixes of the empty branch take any length that is left.
        if (count == 16)
            break;
        if (p2 == 34 || p2 == 37) {
            if (count != 15)
                return 0;
        } else if ((p3 >= 300 && p3 <= 305) || p4 == 3095 || p2 == 36 || p2 == 38 || p2 == 39) {
        } else if (p4 >= 3528 && p4 <= 3589) {
            if (count < 16)
                return 0;
        } else {
            return 0;
        }
        break;
    case 4:
        if (count < 16)
            return 0;
        break;
    case 5:
        if (p2 >= 51 && p2 <= 55 && count != 16)
            return 0;
        break;
    case 6: break;
    default: return 0;
    }
    return Luhn(d, count) ? 1 : 0;
}

int ValidatePhone(const uint8_t* v, uint32_t n)
{
    int d[10];
    const int count = Digits(v, n, d, 10);
    // The area code must have its flag set and the digit after it must be 2 or higher. An eleventh
    // digit makes Digits return -1, which fits neither length.
    if (count == 10)
        return g_areaCodeFlags[Number(d, 0, 3)] && d[3] >= 2 ? 1 : 0;
    if (count == 7)
        return d[0] >= 2 ? 1 : 0;
    return 0;
}

// Positions of the value's non-digit bytes; false unless there are exactly two.
bool TwoSeparators(const uint8_t* v, uint32_t n, uint32_t* s1, uint32_t* s2)
{
    int found = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (isQevDigit(v[i]))
            continue;
        if (found == 2)
            return false;
        (found == 0 ? *s1 : *s2) = i;
        ++found;
    }
    return found == 2;
}

// The three numbers of a numeric date: first (1 or 2 digits), middle
// (1 or 2 digits) and year (2 or 4 digits).
struct NumericDate {
    int first, middle, year;
    uint32_t yearDigits;
};

bool ParseNumericDate(const uint8_t* v, uint32_t n, bool sameSeparator, NumericDate* date)
{
    uint32_t s1 = 0, s2 = 0;
    // s1 < 1 refuses a value that starts with a separator; two side by side give middleDigits 0
    // and are refused below. In 3/14/2024 s1 is 1 and s2 is 4, so the middle has 2 digits and the
    // year 9 - 4 - 1 = 4.
    if (!TwoSeparators(v, n, &s1, &s2) || s1 < 1 || (sameSeparator && v[s1] != v[s2]))
        return false;
    const uint32_t middleDigits = s2 - s1 - 1, yearDigits = n - s2 - 1;
    if ((middleDigits != 1 && middleDigits != 2) || (yearDigits != 2 && yearDigits != 4))
        return false;
    bool ok = true;
    date->first = NumberAt(v, 0, s1 == 2 ? 2 : 1, &ok);
    date->middle = NumberAt(v, s1 + 1, middleDigits, &ok);
    date->year = NumberAt(v, s2 + 1, yearDigits, &ok);
    date->yearDigits = yearDigits;
    return ok;
}

const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};

int ValidateMonthNameDate(const uint8_t* v, uint32_t n)
{
    uint32_t seps[3];
    int count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (v[i] != ' ' && v[i] != ',')
            continue;
        if (count == 3)
            return 0;
        seps[count++] = i;
    }
    if (count < 2)
        return 0;
    const uint32_t s1 = seps[0], last = seps[count - 1];
    int month = 0;
    // With a dot before the first separator three letters are enough, so Sep. and Sept. both pass,
    // and s1 >= 3 keeps the compared bytes inside the value. Otherwise the whole name must match.
    // Case counts in both.
    const bool abbreviated = s1 >= 3 && v[s1 - 1] == '.';
    for (int m = 0; m < 12 && !month; ++m) {
        const size_t nameLength = std::strlen(kMonths[m]);
        if (abbreviated ? std::memcmp(v, kMonths[m], 3) == 0
                        : (nameLength == s1 && std::memcmp(v, kMonths[m], s1) == 0))
            month = m + 1;
    }
    if (!month)
        return 0;
    // In "March 5, 2024" the separators are at 5, 7 and 8. The second is not at 5 + 3, so the day
    // has one digit; with 15 as the day it is at 8 and the day has two.
    const uint32_t dayDigits = seps[1] == s1 + 3 ? 2 : 1, yearDigits = n - last - 1;
    if (s1 + dayDigits >= n || (yearDigits != 2 && yearDigits != 4))
        return 0;
    bool ok = true;
    const int day = NumberAt(v, s1 + 1, dayDigits, &ok);
    const int year = NumberAt(v, last + 1, yearDigits, &ok);
    if (!ok || (yearDigits == 4 && (year < 1900 || year > 2050)))
        return 0;
    // A two-digit year goes into the leap year test as it stands, 0 to 99, and 00 counts as a leap
    // year because 0 divides by 400.
    return isValidDate(day, static_cast<uint32_t>(month), static_cast<uint32_t>(year));
}

int ValidateMonthFirstDate(const uint8_t* v, uint32_t n)
{
    if (n == 0)
        return 0;
    if (isQevAsciiLetter(v[0]))
        return ValidateMonthNameDate(v, n);
    NumericDate date;
    if (!ParseNumericDate(v, n, false, &date))
        return 0;
    const int month = date.first, day = date.middle;
    if (date.yearDigits == 4 && (date.year < 1900 || date.year > 2050))
        return 0;
    if (!isValidDayOfMonth(day, static_cast<uint32_t>(month)))
        return 0;
    // The day table allows 29 February in general, so the year settles it here. Two digits are
    // tested by 4 alone, as they do not tell the century.
    if (month == 2 && day == 29)
        return (date.yearDigits == 2 ? date.year % 4 == 0 : GregorianLeap(date.year)) ? 1 : 0;
    return 1;
}

int ValidateDayFirstDate(const uint8_t* v, uint32_t n)
{
    NumericDate date;
    if (!ParseNumericDate(v, n, true, &date))
        return 0;
    const int day = date.first, month = date.middle;
    if (date.yearDigits == 4)
        return date.year >= 1900 && date.year <= 2050 &&
                       isValidDate(day, static_cast<uint32_t>(month), static_cast<uint32_t>(date.year))
                   ? 1
                   : 0;
    if (!isValidDayOfMonth(day, static_cast<uint32_t>(month)))
        return 0;
    return month == 2 && day == 29 && date.year % 2 == 1 ? 0 : 1;
}

// Digits 6 to 13, counted from 0, hold a date, and the first 17 digits are weighted and summed to
// find the check digit. A remainder of 3 gives 9. A remainder of 2 gives 10, which no digit can
// show, so then the value must have just 17 digits.
int ValidateResidentIdentity(const uint8_t* v, uint32_t n)
{
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const int checks[11] = {1, 0, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    int d[18];
    const int count = Digits(v, n, d, 18);
    if (count != 17 && count != 18)
        return 0;
    const int year = Number(d, 6, 4), month = Number(d, 10, 2), day = Number(d, 12, 2);
    if (year < 1900 || year > 2050 || !isValidDayOfMonth(day, static_cast<uint32_t>(month)))
        return 0;
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += d[i] * weights[i];
    const int check = checks[sum % 11];
    return (count == 17 ? check == 10 : check == d[17]) ? 1 : 0;
}

int ValidateLetterAndNine(const uint8_t* v, uint32_t n)
{
    // A-Z
    static const int letterValues[26] = {10, 11, 12, 13, 14, 15, 16, 17, 34, 18, 19, 20, 21,
                                         22, 35, 23, 24, 25, 26, 27, 28, 29, 32, 30, 31, 33};
    static const int weights[9] = {8, 7, 6, 5, 4, 3, 2, 1, 1};
    if (n < 2 || !isQevAsciiLetter(v[0]))
        return 0;
    int d[9];
    if (Digits(v + 1, n - 1, d, 9) != 9 || (d[0] != 1 && d[0] != 2))
        return 0;
    // Setting bit 0x20 folds the letter to lower case. Its two-digit value adds its tens once and
    // its units nine times: B is 11 and adds 1 + 9 = 10.
    const int letter = letterValues[(v[0] | 0x20) - 'a'];
    int sum = letter / 10 + 9 * (letter % 10);
    for (int i = 0; i < 9; ++i)
        sum += d[i] * weights[i];
    return sum % 10 == 0 ? 1 : 0;
}

int ValidateRegistration(const uint8_t* v, uint32_t n)
{
    int d[13];
    if (Digits(v, n, d, 13) != 13)
        return 0;
    const int month = Number(d, 2, 2), day = Number(d, 4, 2);
    return isValidDayOfMonth(day, static_cast<uint32_t>(month)) && d[6] >= 1 && d[6] <= 4 ? 1 : 0;
}

int ValidateNationalIdentity(const uint8_t* v, uint32_t n)
{
    static const int first[10] = {3, 7, 6, 1, 8, 9, 4, 5, 2, 1};
    static const int second[11] = {5, 4, 3, 2, 7, 6, 5, 4, 3, 2, 1};
    int d[11];
    if (Digits(v, n, d, 11) != 11)
        return 0;
    const int day = Number(d, 0, 2), month = Number(d, 2, 2);
    if (!isValidDayOfMonth(day, static_cast<uint32_t>(month)))
        return 0;
    // Both conditions are needed: 50 with 751 is refused, while 49 with 751 and 50 with 750 go on
    // to the check sums.
    if (Number(d, 4, 2) > 49 && Number(d, 6, 3) > 750)
        return 0;
    // The first sum covers ten digits and the second all eleven, each with weight 1 on its last
    // digit, so the tenth and eleventh digits both serve as check digits.
    return Weighted(d, first, 10, 11) && Weighted(d, second, 11, 11) ? 1 : 0;
}

int ValidateRouting(const uint8_t* v, uint32_t n)
{
    static const int weights[9] = {3, 7, 1, 3, 7, 1, 3, 7, 1};
    int d[9];
    if (Digits(v, n, d, 9) != 9 || !Weighted(d, weights, 9, 10))
        return 0;
    const int p = Number(d, 0, 2);
    return p <= 12 || (p >= 21 && p <= 32) || (p >= 61 && p <= 72) || p == 80 ? 1 : 0;
}

int ValidateHealthService(const uint8_t* v, uint32_t n)
{
    int d[10];
    if (Digits(v, n, d, 10) != 10)
        return 0;
    bool allEqual = true;
    int sum = 0;
    for (int i = 0; i < 10; ++i) {
        allEqual = allEqual && d[i] == d[0];
        if (i < 9)
            sum += d[i] * (10 - i);
    }
    // A value of one repeated digit would pass the sum below: ten ones give 54, the remainder is
    // 10 and the check digit 11 - 10 = 1.
    if (allEqual)
        return 0;
    const int check = 11 - sum % 11;
    // 10 does not fit in one digit, so no value with this sum is valid; 11, from a remainder of 0,
    // stands for 0.
    if (check == 10)
        return 0;
    return d[9] == (check == 11 ? 0 : check) ? 1 : 0;
}

int Dispatch(uint32_t id, const uint8_t* v, uint32_t n)
{
    switch (id) {
    case 0:
    case 1: return 1;
    case 2:
    case 10: return ValidateLuhn(v, n);
    case 3: return ValidateSSN(v, n);
    case 4: return ValidateCard(v, n);
    case 5: return ValidatePhone(v, n);
    case 6: return ValidateMonthFirstDate(v, n);
    case 7: return ValidateResidentIdentity(v, n);
    case 8: return ValidateLetterAndNine(v, n);
    case 9: return ValidateRegistration(v, n);
    case 11: return ValidateNationalIdentity(v, n);
    case 12: return validateAmericanName(v, static_cast<int>(n));
    case 13: return ValidateRouting(v, n);
    case 14: return ValidateDayFirstDate(v, n);
    case 15: return ValidateHealthService(v, n);
    // An id without a case goes to the external validator, so a new built-in check needs its own
    // case here. n goes along because the value need not end in a NUL.
    default: return validateExternalEntityValue(id, reinterpret_cast<const char*>(v), n);
    }
}

// ---- Validation data ----

// A file read line by line; blank lines are skipped as formatted input
// would skip them.
class DataFile {
public:
    explicit DataFile(FILE* file) : m_file(file) {}
    ~DataFile()
    {
        std::free(m_line);
        std::fclose(m_file);
    }
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    // The returned line lives in one reused buffer and is gone after the next call.
    const char* Next()
    {
        long n;
        while ((n = qevReadLine(m_file, &m_line, &m_capacity)) == 0) {
        }
        return n < 0 ? nullptr : m_line;
    }

private:
    FILE* m_file;
    char* m_line = nullptr;
    size_t m_capacity = 0;
};

// "<key>=<count>" on the next line; false at the end or on another line.
bool ReadCount(DataFile& file, const char* format, int* count)
{
    const char* line = file.Next();
    return line && std::sscanf(line, format, count) == 1 && *count >= 0;
}

int FormatError(const char* path)
{
    QEV_LOG_QEV(QEV_LOG_ERROR, "malformed validation data file %s", path);
    return -1;
}

int ReadSSNSection(DataFile& file, const char* path)
{
    int total = 0;
    if (!ReadCount(file, "SSN-GROUP-TOTAL=%d", &total))
        return FormatError(path);
    for (int i = 0; i < total; ++i) {
        const char* line = file.Next();
        int area = 0, group = 0;
        if (!line || std::sscanf(line, "%d\t%d", &area, &group) != 2)
            return FormatError(path);
        if (area < 1 || area > 999 || group < 1 || group > 99) {
            QEV_LOG_QEV(QEV_LOG_ERROR, "areaCode (%d) or grpNum (%d) error", area, group);
            return -1;
        }
        g_ssnGroup[area] = group;
    }
    return 0;
}

// Reads on from where ReadSSNSection stopped in the same file, so the two calls must follow the
// order of the sections.
int ReadPhoneSection(DataFile& file, const char* path)
{
    int total = 0;
    if (!ReadCount(file, "PHONE-NUMBER-AREA-CODE-TOTAL=%d", &total))
        return FormatError(path);
    for (int i = 0; i < total; ++i) {
        const char* line = file.Next();
        int code = 0;
        char label[4];  // kept, not used; the rest of a longer one is skipped
        if (!line || std::sscanf(line, "%d\t%3s", &code, label) != 2)
            return FormatError(path);
        // A code outside the table is passed over and does not fail the load, unlike an area in
        // the section before.
        if (code >= 0 && code < kAreaCodes)
            g_areaCodeFlags[code] = 1;
    }
    return 0;
}

FILE* OpenData(const char* path)
{
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file)
        QEV_LOG_QEV(QEV_LOG_ERROR, "Can not open file %s", path ? path : "(null)");
    return file;
}

}  // namespace

// Returns 1 when *out is a malloc'd copy that the caller must free, and 0 when it is the caller's
// own value, which is also the result when memory runs out.
int convertFullWidthForValidation(const uint8_t* value, int length, uint8_t** out, uint32_t* outLength)
{
    *out = const_cast<uint8_t*>(value);
    *outLength = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (!value || length < 3)
        return 0;
    auto fullWidth = [&](int i) -> int {  // the ASCII byte at i, or 0
        if (i + 2 >= length)
            return 0;
        const uint8_t a = value[i], b = value[i + 1], c = value[i + 2];
        // Full-width digits are EF BC 90 to EF BC 99 in UTF-8, so EF BC 93 gives '0' + 3 = '3'.
        if (a == 0xEF && b == 0xBC && c >= 0x90 && c <= 0x99)
            return '0' + (c - 0x90);
        if (a == 0xEF && b == 0xBC && c == 0x8D)
            return '-';
        if (a == 0xE3 && b == 0x80 && c == 0x80)
            return ' ';
        return 0;
    };
    int first = -1;
    for (int i = 0; i + 2 < length && first < 0; ++i) {
        if (fullWidth(i))
            first = i;
    }
    if (first < 0)
        return 0;
    auto* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (!copy)
        return 0;
    std::memcpy(copy, value, static_cast<size_t>(first));
    int w = first;
    for (int r = first; r < length;) {
        if (const int ascii = fullWidth(r)) {
            copy[w++] = static_cast<uint8_t>(ascii);
            r += 3;
        } else {
            copy[w++] = value[r++];
        }
    }
    *out = copy;
    *outLength = static_cast<uint32_t>(w);
    return 1;
}

int validateEntityValue(uint32_t validatorId, const uint8_t* value, uint32_t length)
{
    if (!value)
        length = 0;
    // This check gets the bytes as matched, before any full-width conversion.
    if (validatorId == 123)
        return validateSpanishName(value, static_cast<int>(length));
    uint8_t* converted = nullptr;
    uint32_t convertedLength = 0;
    const int copied = convertFullWidthForValidation(value, static_cast<int>(length), &converted, &convertedLength);
    const int result = Dispatch(validatorId, converted, convertedLength);
    // Without a copy, converted points at the caller's value and must not be freed.
    if (copied)
        std::free(converted);
    return result;
}

int isValidFebruaryDay(int day, int year)
{
    return day >= 1 && day <= (GregorianLeap(year) ? 29 : 28) ? 1 : 0;
}

int isValidDayOfMonth(int day, uint32_t month)
{
    static const int days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return day >= 1 && day <= days[month - 1] ? 1 : 0;
}

int isValidDate(int day, uint32_t month, uint32_t year)
{
    if (month == 2)
        return isValidFebruaryDay(day, static_cast<int>(year));
    return isValidDayOfMonth(day, month);
}

const char* qevDataDirectory()
{
    return g_dataDir.c_str();
}

int initializeSSNInfo(const char* path)
{
    FILE* opened = OpenData(path);
    if (!opened)
        return -5;
    DataFile file(opened);
    std::memset(g_ssnGroup, 0, sizeof g_ssnGroup);
    return ReadSSNSection(file, path);
}

// Loads step by step and returns at the first failure, leaving in place what was loaded before it.
// The result is -5 when the data file cannot be opened.
int initializeEntityValidation(const char* dataFilePath)
{
    FILE* opened = OpenData(dataFilePath);
    if (!opened)
        return -5;
    {
        DataFile file(opened);
        const std::string path = dataFilePath;
        // Cut after the last separator, looking no further than the second byte.
        size_t cut = path.size();
        // data/x.dat has its separator at 4, so cut is 5 and the directory is data/ with the
        // separator kept.
        for (size_t i = path.size(); i-- > 1;) {
            if (path[i] == '/' || path[i] == '\\') {
                cut = i + 1;
                break;
            }
        }
        g_dataDir = path.substr(0, cut);
        std::memset(g_ssnGroup, 0, sizeof g_ssnGroup);
        std::memset(g_areaCodeFlags, 0, sizeof g_areaCodeFlags);
        int result = ReadSSNSection(file, dataFilePath);
        if (result == 0)
            result = ReadPhoneSection(file, dataFilePath);
        if (result != 0)
            return result;
    }
    const int names = loadSpanishNameLists();
    if (names != 0)
        return names;
    const size_t length = std::strlen(dataFilePath);
    // The next step cuts four bytes off the path; with a shorter one, length - 4 would wrap round.
    if (length < 4) {
        QEV_LOG_QEV(QEV_LOG_ERROR, "data file path too short (%s)", dataFilePath);
        return -1;
    }
    // The last four bytes, such as .dat, give way to the library's name: data/x.dat becomes
    // data/xqev_vxe_dll.dll.
    const std::string library = std::string(dataFilePath, length - 4) + "qev_vxe_dll.dll";
    const int loaded = loadExternalEntityValidator(&g_vxe, library.c_str());
    setExternalEntityConfigPath(g_dataDir.c_str());
    if (loaded != 0) {
        QEV_LOG_QEV(QEV_LOG_ERROR, "loadExternalEntityValidator fail");
        return loaded;
    }
    return 0;
}

int cleanupEntityValidation()
{
    releaseAmericanNameValidation();
    unloadExternalEntityValidator(&g_vxe);
    freeSpanishNameLists();
    return 0;
}
