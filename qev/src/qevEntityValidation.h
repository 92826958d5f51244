// Validators of candidate values by validator id, and the validation data
// they read.
#pragma once

#include <cstdint>

// 1 valid, 0 not.
int validateEntityValue(uint32_t validatorId, const uint8_t* value, uint32_t length);
// Full-width digits, hyphen and ideographic space as ASCII: 1 with a malloc'd
// copy in *out, 0 with the input itself.
int convertFullWidthForValidation(const uint8_t* value, int length, uint8_t** out, uint32_t* outLength);

// 0, -1 format or load failure, -5 file not opened. Loads the Spanish name
// lists and the external validator library from the data file's folder.
int initializeEntityValidation(const char* dataFilePath);
int initializeSSNInfo(const char* path);
int cleanupEntityValidation();

// The data file's folder with its final separator ("" before a start).
const char* qevDataDirectory();

int isValidFebruaryDay(int day, int year);
int isValidDayOfMonth(int day, uint32_t month);
int isValidDate(int day, uint32_t month, uint32_t year);
