/*
 * Wraps the shell, the file system and error capture for tests. Commands run through popen, with
 * arguments made fit for the shell by the quoting helper, and their output comes back as a string.
 * The file helpers work in binary mode, so bytes are kept unchanged.
 */
#include "support/qx_tool.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "int_common/src/QxError.h"

bool qxtest_HaveTool(const char* name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string dirs(path);
    size_t start = 0;
    // The <= lets an empty entry after a trailing colon be checked too.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // An empty PATH entry means the current directory.
        if (dir.empty())
            dir = ".";
        if (::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string qxtest_Run(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, got);
    int rc = ::pclose(pipe);
    // A command ended by a signal also gives -1. A program the shell cannot find gives the shell's
    // own 127.
    if (status)
        *status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string qxtest_Quote(const std::string& text)
{
    std::string q = "'";
    for (char c : text) {
        // A quote cannot stand inside single quotes, so the string is closed, an escaped quote
        // added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string qxtest_ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void qxtest_WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

uint32_t qxtest_ErrorCode(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CQxError& err) {
        // Other exception types are not caught here and reach the caller.
        return static_cast<uint32_t>(err.GetErrorCode());
    }
    return 0;
}
