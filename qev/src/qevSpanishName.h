// The Spanish first- and last-name lists and the full-name validator.
#pragma once

#include <cstdint>

constexpr int kSpanishNameEntry = 128;

// Loads "spanish-name.txt" of the validation data folder once; a call after
// a failure tries again. 0 or -1.
int loadSpanishNameLists();
void freeSpanishNameLists();
// list 1: first names, any other value: last names. 1 or 0.
int isSpanishName(const char* name, int list);
// Lower-cases ASCII letters and folds the accented letters of C3 xx to
// their plain letter, in place; returns the new length (NUL-terminated when
// it shrank).
uint32_t foldSpanishName(uint8_t* name, uint32_t length);
// A first name followed by a last name of one or more words. Never writes
// to the value.
int validateSpanishName(const uint8_t* value, int length);
