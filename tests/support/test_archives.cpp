/*
 * Writes test archives and enciphered files by running shell command lines, with two Python
 * scripts kept here as string constants. The C++ side quotes arguments, turns bytes into hex text
 * and checks the outcome, while the scripts and tools do the writing. Member bytes travel as
 * command arguments, which suits small members only.
 */
#include "support/test_archives.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/qx_tool.h"

namespace {

// Kinds other than zip and tar stage the members as files in a scratch
// folder and run the archiver there on their names.
constexpr const char* kWriter =
    "import sys, io, os, zipfile, tarfile, tempfile, shutil, subprocess\n"
    "kind, out = sys.argv[1], os.path.abspath(sys.argv[2])\n"
    "items = [(sys.argv[i], bytes.fromhex(sys.argv[i + 1])) for i in range(3, len(sys.argv), 2)]\n"
    "def staged(run):\n"
    "    root = tempfile.mkdtemp()\n"
    "    cwd = os.path.join(root, 's1', 's2')\n"
    "    os.makedirs(cwd)\n"
    "    try:\n"
    "        for n, d in items:\n"
    "            p = os.path.normpath(os.path.join(cwd, n))\n"
    "            assert p.startswith(root + os.sep), n\n"
    "            os.makedirs(os.path.dirname(p), exist_ok=True)\n"
    "            open(p, 'wb').write(d)\n"
    "        run(cwd, [n for n, d in items])\n"
    "    finally:\n"
    "        shutil.rmtree(root)\n"
    "def tool(*argv, stdin=None, stdout=None):\n"
    "    return lambda cwd, names: subprocess.run(list(argv) + ([] if stdin is not None else names), cwd=cwd, check=True,\n"
    "        input=('\\n'.join(names) + '\\n').encode() if stdin else None, stdout=stdout, stderr=subprocess.DEVNULL)\n"
    "def stream(*argv):\n"
    "    def run(cwd, names):\n"
    "        with open(out, 'wb') as f:\n"
    "            subprocess.run(list(argv) + [names[0]], cwd=cwd, check=True, stdout=f)\n"
    "    return run\n"
    "if os.path.exists(out):\n"
    "    os.remove(out)\n"
    "tools = {\n"
    "    '7z': tool('7z', 'a', '-bso0', '-bsp0', out), '7z-p': tool('7z', 'a', '-bso0', '-bsp0', '-psecret', out),\n"
    "    '7z-mhe': tool('7z', 'a', '-bso0', '-bsp0', '-psecret', '-mhe=on', out),\n"
    "    'zip-P': tool('zip', '-q', '-P', 'secret', out), 'ar': tool('ar', 'rc', out), 'cab': tool('gcab', '-c', out),\n"
    "    'cpio': tool('cpio', '--quiet', '-o', '-H', 'newc', '-O', out, stdin=True),\n"
    "    'gz': stream('gzip', '-c'), 'gz-n': stream('gzip', '-n', '-c'), 'bz2': stream('bzip2', '-c'), 'xz': stream('xz', '-c')}\n"
    "if kind in tools:\n"
    "    staged(tools[kind])\n"
    "elif kind == 'zip':\n"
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

// Two lowercase digits per byte, high half first: the bytes 0x0a 0xff give "0aff", the form that
// bytes.fromhex and openssl's -K both read.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type keeps a byte such as 0xe9 positive; as a negative char it would index in
    // front of the digits.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// python3 that bit-reverses every byte from stdin to stdout, zero-padding
// to whole 8-byte blocks.
constexpr const char* kReverse =
    "import sys\n"
    "d = sys.stdin.buffer.read()\n"
    "d += bytes(-len(d) % 8)\n"
    "sys.stdout.buffer.write(bytes(int(format(b, '08b')[::-1], 2) for b in d))\n";

// Mirrors the bits within each key byte, as kReverse does with the data: 0x13 (00010011) becomes
// 0xc8 (11001000). The order of the bytes stays as it is.
std::string ReversedHex(const uint8_t* bytes, size_t n)
{
    std::string reversed;
    for (size_t i = 0; i < n; ++i) {
        uint8_t r = 0;
        for (int bit = 0; bit < 8; ++bit)
            r = static_cast<uint8_t>(r | (((bytes[i] >> bit) & 1) << (7 - bit)));
        reversed += static_cast<char>(r);
    }
    return Hex(reversed);
}

}  // namespace

bool qxtest_MakeArchive(const std::string& kind, const std::string& path, const std::vector<QxTestMember>& members)
{
    // The script reads kind and path first, then pairs of name and hex from the third argument on,
    // so this order is fixed.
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

// A 13-byte file gives a first byte of 5 and 16 padded bytes, 17 in all; a 16-byte file gives 0
// and needs no padding.
bool qxtest_EncipherPackage(const std::string& in, const std::string& out, const uint8_t key[8])
{
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(in, ec);
    if (ec)
        return false;
    // The temporary stream closes at the end of this statement, so the byte is in the file before
    // the shell appends to it.
    std::ofstream(out, std::ios::binary) << static_cast<char>(size % 8);
    const std::string reverse = "python3 -c " + qxtest_Quote(kReverse);
    int status = -1;
    // The script has already padded to whole blocks, hence -nopad. OpenSSL keeps single DES in its
    // legacy provider, and naming a provider stops the automatic loading of the default one, so
    // both are named.
    qxtest_Run(reverse + " < " + qxtest_Quote(in) + " | openssl enc -des-ecb -nopad -provider legacy -provider default -K " +
                   ReversedHex(key, 8) + " | " + reverse + " >> " + qxtest_Quote(out),
               &status);
    // A shell normally reports the status of a pipeline's last command, so a failed openssl shows
    // up in the length. A failed file_size returns the largest value, which does not match either.
    return status == 0 && std::filesystem::file_size(out, ec) == 1 + (size + 7) / 8 * 8;
}
