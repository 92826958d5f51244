#include "support/test_archives.h"

#include <algorithm>
#include <filesystem>

#include "support/qx_tool.h"

namespace {

constexpr const char* kWriter =
    "import sys, io, zipfile, tarfile\n"
    "kind, out = sys.argv[1], sys.argv[2]\n"
    "items = [(sys.argv[i], bytes.fromhex(sys.argv[i + 1])) for i in range(3, len(sys.argv), 2)]\n"
    "if kind == 'zip':\n"
    "    with zipfile.ZipFile(out, 'w') as z:\n"
    "        for n, d in items:\n"
    "            z.writestr(zipfile.ZipInfo(n), d)\n"
    "else:\n"
    "    with tarfile.open(out, 'w', format=tarfile.PAX_FORMAT) as t:\n"
    "        for n, d in items:\n"
    "            i = tarfile.TarInfo(n)\n"
    "            if n.endswith('/'):\n"
    "                i.type = tarfile.DIRTYPE\n"
    "            else:\n"
    "                i.size = len(d)\n"
    "            t.addfile(i, io.BytesIO(d))\n";

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

}  // namespace

bool qxtest_MakeArchive(const std::string& kind, const std::string& path, const std::vector<QxTestMember>& members)
{
    std::string command = "python3 -c " + qxtest_Quote(kWriter) + " " + qxtest_Quote(kind) + " " + qxtest_Quote(path);
    for (const QxTestMember& m : members)
        command += " " + qxtest_Quote(m.first) + " " + qxtest_Quote(Hex(m.second));
    int status = -1;
    qxtest_Run(command + " 2>&1", &status);
    return status == 0;
}

std::vector<std::string> qxtest_FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
