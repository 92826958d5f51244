// Debian's WordNet database for the thesaurus tests.
#pragma once

#include <string>
#include <vector>

// The folder of Debian's index.noun, or empty when wordnet-base is missing.
std::string qxtest_WordnetDir();
// A scratch folder of links noun.idx -> index.noun, noun.dat -> data.noun,
// ... for the parts given, with a trailing '/'.
std::string qxtest_WordnetLinks(const std::string& name, const std::vector<const char*>& parts);
