// Replays the inputs of a fuzz target's folders through its check.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Calls check with the bytes and size of each regular file directly inside the folders; an empty
// result means a pass. Callers can test the returned count to notice that no input was found.
template <typename Check>
size_t qxReplayFuzzInputs(const std::vector<std::string>& folders, Check check)
{
    size_t replayed = 0;
    for (const std::string& folder : folders) {
        // A missing folder is skipped without a failure and adds nothing to the count.
        if (!std::filesystem::is_directory(folder))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream f(entry.path(), std::ios::binary);
            // The extra parentheses keep this from being parsed as a function declaration.
            const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            EXPECT_EQ(check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
                << entry.path().string();
            ++replayed;
        }
    }
    return replayed;
}
