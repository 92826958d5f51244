// Scratch folders that tests leave nothing behind in.
#pragma once

#include <string>
#include <utility>

// A fresh empty folder under QX_TEST_TMP (or the system temporary folder),
// named after `name` and this process; the holder removes it with all it
// holds when it dies.
class QxScratchDir {
public:
    explicit QxScratchDir(const std::string& name);
    ~QxScratchDir();
    QxScratchDir(const QxScratchDir&) = delete;
    QxScratchDir& operator=(const QxScratchDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A QxScratchDir owned by the running test, removed when the test ends,
// passed or failed; one made outside a test is removed when the program ends.
std::string qxtest_ScratchDir(const std::string& name);

// Removes one file when it dies: for large files that should not wait for
// their folder's removal at the end of the test.
class QxRemovedFile {
public:
    explicit QxRemovedFile(std::string path) : path_(std::move(path)) {}
    ~QxRemovedFile();
    QxRemovedFile(const QxRemovedFile&) = delete;
    QxRemovedFile& operator=(const QxRemovedFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};
