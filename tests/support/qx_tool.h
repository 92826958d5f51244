// Helpers for tests that compare with outside tools and need scratch folders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "support/scratch_dir.h"

// True when an executable of that name is on PATH.
bool qxtest_HaveTool(const char* name);

// Runs a shell command and returns its standard output; status gets the
// exit status (-1 when the command could not be started).
std::string qxtest_Run(const std::string& command, int* status = nullptr);

// Single-quoted for the shell.
std::string qxtest_Quote(const std::string& text);

// The bytes of a file; "" when it cannot be read.
std::string qxtest_ReadFile(const std::string& path);
void qxtest_WriteFile(const std::string& path, const std::string& bytes);

// The result code of the CQxError that f throws; 0 when it throws none.
uint32_t qxtest_ErrorCode(const std::function<void()>& f);
