// Seeded random rules of the pattern dialect with an equivalent form for
// outside regular-expression engines (PCRE, RE2: 8-bit, Latin-1, no case
// option), and texts biased to hold their matches.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct RandomRule {
    std::string dialect;  // for NFA_Machine::addPattern
    std::string oracle;   // without the leading anchor
    bool lineStart = false;  // leading "^": matches start at 0 or after LF only
    std::vector<std::string> samples;  // texts the rule matches
};

class RandomRuleMaker {
public:
    RandomRuleMaker(uint32_t seed, bool fold);
    RandomRule make();
    // 0 to 40 bytes of the alphabet, mostly made of the rules' samples.
    std::string text(const std::vector<RandomRule>& rules);
    std::mt19937& rng() { return rng_; }

private:
    struct Node;
    Node piece(int depth);
    Node alternation(int depth);
    Node bracket();
    Node definition();
    void render(const Node& n, std::string& dialect, std::string& oracle);
    bool sample(const Node& n, std::string& out, int budget);
    uint8_t alphabetByte();
    std::string literal(uint8_t byte, const std::string& before);

    std::mt19937 rng_;
    bool fold_;
};

// Hex form of a text for failure messages.
std::string hexText(const std::string& s);
