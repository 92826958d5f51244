// qev_validate [--data <etyv>] [--american <names>] [--ssn <file>]:
// reads "id TAB value" lines from standard input (the value may hold \xHH
// escapes and \\ for a backslash) and prints one verdict, 1 or 0, per line.
// The data and name files are loaded first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "int_common/src/qxHex.h"
#include "qev/src/qevAmericanNameValidate.h"
#include "qev/src/qevEntityValidation.h"

namespace {

// Decodes a value into out and returns false on a malformed escape, in which case out holds only
// the part decoded so far. For \xef the digits give 14 * 16 + 15 = 239, one byte.
bool Unescape(const std::string& in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (i + 1 < in.size() && in[i + 1] == '\\') {
            out += '\\';
            ++i;
            continue;
        }
        // A hex escape takes four characters, so the last digit at i + 3 must still lie inside the
        // text.
        if (i + 3 >= in.size())
            return false;
        const int hi = qx_HexDigitValue(static_cast<unsigned char>(in[i + 2]));
        const int lo = qx_HexDigitValue(static_cast<unsigned char>(in[i + 3]));
        if (in[i + 1] != 'x' || hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
        // Skips the x and both digits; the loop's own step skips the backslash.
        i += 3;
    }
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: qev_validate [--data <etyv>] [--american <names>] [--ssn <file>] < lines\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // Options come in pairs and are loaded in command-line order. A missing path or an unknown
    // option exits with 2, a failed load with 1.
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc)
            return Usage();
        const char* option = argv[i];
        const char* path = argv[++i];
        int result;
        if (std::strcmp(option, "--data") == 0)
            result = initializeEntityValidation(path);
        else if (std::strcmp(option, "--american") == 0)
            result = initialAmericanNameValidation(path);
        else if (std::strcmp(option, "--ssn") == 0)
            result = initializeSSNInfo(path);
        else
            return Usage();
        if (result != 0) {
            std::fprintf(stderr, "qev_validate: %s %s: %d\n", option, path, result);
            cleanupEntityValidation();
            return 1;
        }
    }
    std::string line, value;
    int status = 0;
    while (std::getline(std::cin, line)) {
        const size_t tab = line.find('\t');
        char* end = nullptr;
        // Without a tab, end stays null and the test below stops before it is used.
        const unsigned long id = tab == std::string::npos ? 0 : std::strtoul(line.c_str(), &end, 10);
        // The number must end exactly at the tab, so an id such as 3x is refused.
        if (tab == std::string::npos || end != line.c_str() + tab || !Unescape(line.substr(tab + 1), value)) {
            std::fprintf(stderr, "qev_validate: bad line: %s\n", line.c_str());
            // A bad line still prints one line, so output and input stay in step; the exit status
            // becomes 1.
            std::cout << "-\n";
            status = 1;
            continue;
        }
        // The length is passed along because an escape can put a zero byte into the value.
        std::cout << validateEntityValue(static_cast<uint32_t>(id), reinterpret_cast<const uint8_t*>(value.data()),
                                         static_cast<uint32_t>(value.size()))
                  << "\n";
    }
    cleanupEntityValidation();
    return status;
}
