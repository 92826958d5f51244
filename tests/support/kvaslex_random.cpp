/*
 * Generates random lexer rules together with an equivalent expression for a second matcher, and
 * texts likely to hit them. make() builds a tree of nodes, which render() writes out twice, once
 * in the dialect under test and once as the oracle, and from which sample() draws matching
 * strings. text() then mixes the samples of several rules with loose bytes. The random choices
 * come from rng_, so an added or removed draw changes what a seed yields from there on.
 */
#include "support/kvaslex_random.h"

#include <bitset>
#include <cstdio>

namespace {

// A small set makes chance matches likely. It holds letters in both cases, characters with a
// meaning in brackets, line ends and bytes above 0x7F.
const uint8_t kAlphabet[] = {'a', 'b', 'c', 'A', 'B', '-', ']', '^', ' ', '\n', '\r', 0xC3, 0xA9, 0xE9};

uint8_t lower(uint8_t b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; }
// Setting bit 32 maps upper case to lower, so one range test covers both; bytes from 0x80 up stay
// above 'z' and are not letters.
bool isLetter(uint8_t b) { return (b | 32) >= 'a' && (b | 32) <= 'z'; }

std::string hex2(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", v & 0xFF);
    return buf;
}

using ByteSet = std::bitset<256>;

// Writes runs as ranges, so the bytes 61, 62, 63 and 7a (hex) give [\x61-\x63\x7a]. Hex escapes
// throughout mean that no byte can be taken for bracket syntax.
std::string oracleSet(const ByteSet& s)
{
    // An empty set becomes the negation of the full byte range, which matches nothing.
    if (s.none())
        return "[^\\x00-\\xff]";
    std::string out = "[";
    for (int b = 0; b < 256;) {
        if (!s[b]) {
            ++b;
            continue;
        }
        int e = b;
        while (e + 1 < 256 && s[e + 1])
            ++e;
        out += hex2(b);
        if (e > b)
            out += "-" + hex2(e);
        b = e + 1;
    }
    return out + "]";
}

// The bytes a class token adds (C locale, ASCII), as the reader adds them.
ByteSet tokenSet(int token, bool fold)
{
    ByteSet s;
    // NUL and bytes from 128 up belong to no token, not even to the complements \W, \S and \D.
    for (int b = 1; b < 128; ++b) {
        const bool digit = b >= '0' && b <= '9';
        const bool up = b >= 'A' && b <= 'Z', low = b >= 'a' && b <= 'z';
        const bool space = b == ' ' || (b >= 9 && b <= 13);
        const bool word = digit || up || low || b == '_';
        bool in = false;
        switch (token) {
        case 0: in = digit || up || low; break;                   // alnum
        case 1: in = up || low; break;                            // alpha
        case 2: in = b == ' ' || b == '\t'; break;                // blank
        case 3: in = digit; break;                                // digit
        case 4: in = b >= 33 && b <= 126; break;                  // graph
        case 5: in = low; break;                                  // lower
        case 6: in = b >= 32 && b <= 126; break;                  // print
        case 7: in = b >= 33 && b <= 126 && !digit && !up && !low; break;  // punct
        case 8: in = space; break;                                // space
        // With folding, input is compared in lower case, so upper has to hold the lower-case
        // letters or it would match none.
        case 9: in = fold ? low : up; break;                      // upper
        case 10: in = digit || ((b | 32) >= 'a' && (b | 32) <= 'f'); break;  // xdigit
        case 11: in = word; break;                                // \w
        case 12: in = !word; break;                               // \W
        case 13: in = !space; break;                              // \S
        case 14: in = !digit; break;                              // \D
        case 15: in = space; break;                               // \s
        case 16: in = digit; break;                               // \d
        }
        s[b] = in;
    }
    return s;
}

// Indexed by the token numbers of tokenSet, so both must keep the same order, and bracket() draws
// from exactly these 17.
const char* const kTokenText[] = {"[:alnum:]", "[:alpha:]", "[:blank:]", "[:digit:]", "[:graph:]",
                                  "[:lower:]", "[:print:]", "[:punct:]", "[:space:]", "[:upper:]",
                                  "[:xdigit:]", "\\w", "\\W", "\\S", "\\D", "\\s", "\\d"};

}  // namespace

// One struct serves all kinds, and kind tells which fields count. A default node is the byte 0, so
// code that wants a literal sets just byte.
struct RandomRuleMaker::Node {
    enum Kind { Byte, Set, Quoted, Cat, Alt, Rep, Def } kind = Byte;
    uint8_t byte = 0;
    std::string text;  // Quoted: its bytes; Set: dialect text; Def: name
    ByteSet set;       // Set: bytes of the input it matches
    std::vector<Node> kids;
    int low = 0, high = 0;  // Rep: high -1 unbounded
    std::string repText;
};

std::string hexText(const std::string& s)
{
    std::string out;
    char buf[4];
    // Iterating as unsigned char keeps high bytes to two digits. "ab" gives "61 62 ", with a
    // trailing space.
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02x ", c);
        out += buf;
    }
    return out;
}

RandomRuleMaker::RandomRuleMaker(uint32_t seed, bool fold) : rng_(seed), fold_(fold) {}

uint8_t RandomRuleMaker::alphabetByte()
{
    return kAlphabet[rng_() % sizeof kAlphabet];
}

// One byte outside brackets, raw or in one of the escape forms.
std::string RandomRuleMaker::literal(uint8_t b, const std::string& before)
{
    std::vector<std::string> forms{hex2(b)};
    char oct[8];
    std::snprintf(oct, sizeof oct, "\\%03o", b);
    forms.push_back(oct);
    // For 'a', which is 97, the two octal forms are \141 and, from 97 + 256 = 353, \541.
    if (b + 256 <= 0777) {
        std::snprintf(oct, sizeof oct, "\\%03o", b + 256);
        forms.push_back(oct);  // octal is read modulo 256
    }
    // A blank at the start of the rule, or after '}' or '^', is not written raw but escaped. This
    // is why the text rendered so far is passed in.
    const bool leadingBlank = before.empty() || before.back() == '}' || before.back() == '^';
    if (b == '\n')
        forms.insert(forms.end(), {"\\n", "\n"});
    else if (b == '\r')
        forms.insert(forms.end(), {"\\r", "\r"});
    else if (b >= 0x80)
        forms.insert(forms.end(), {std::string(1, char(b)), "\\" + std::string(1, char(b))});
    else if (b == ' ')
        forms.push_back(leadingBlank ? "\\ " : " ");
    else if (b != 'a' && b != 'b')  // \a and \b are control bytes
        forms.push_back("\\" + std::string(1, char(b)));
    // Adds the raw form for bytes that stand for themselves outside brackets; '^' is left out and
    // so appears escaped.
    if (b == 'a' || b == 'b' || b == 'c' || b == 'A' || b == 'B' || b == '-' || b == ']')
        forms.push_back(std::string(1, char(b)));
    return forms[rng_() % forms.size()];
}

// Builds a bracket expression as dialect text and, in step with it, the set of input bytes it
// should match. Any change to the written forms must be mirrored in members, or the oracle
// disagrees with the rule.
RandomRuleMaker::Node RandomRuleMaker::bracket()
{
    Node n;
    n.kind = Node::Set;
    const bool negated = rng_() % 3 == 0;
    ByteSet members;
    std::string items;
    const int count = 1 + static_cast<int>(rng_() % 3);
    // The spelling depends on the position: a raw ']' is used only as the first member, a raw '-'
    // only as the first or last, and a raw '^' anywhere but first.
    auto member = [&](uint8_t b, bool first, bool last) {
        std::vector<std::string> forms{hex2(b)};
        if (b >= 0x80 || b == '\n' || b == '\r')
            forms.push_back(std::string(1, char(b)));
        else if (b == ']')
            forms.push_back(first ? "]" : "\\]");
        else if (b == '-')
            forms.push_back(first || last ? "-" : "\\-");
        else if (b == '^')
            forms.push_back(first ? "\\^" : "^");
        else
            forms.push_back(std::string(1, char(b)));
        return forms[rng_() % forms.size()];
    };
    for (int i = 0; i < count; ++i) {
        const bool first = i == 0, last = i == count - 1;
        // Of six draws on average, one is a class token, one a range and four are single bytes.
        const unsigned kind = rng_() % 6;
        if (kind == 0) {
            const int token = static_cast<int>(rng_() % 17);
            members |= tokenSet(token, fold_);
            items += kTokenText[token];
        } else if (kind == 1) {
            uint8_t lo = alphabetByte(), hi = alphabetByte();
            if (lo > hi)
                std::swap(lo, hi);
            for (int b = lo; b <= hi; ++b) {
                members[b] = true;
                // With folding a range takes in both cases of its letters, so A-B also covers a
                // and b.
                if (fold_ && isLetter(uint8_t(b)))
                    members[uint8_t(b) ^ 32] = true;
            }
            auto end = [&](uint8_t b, bool isFirst) {
                // These bytes could be read as syntax at the end of a range, so they are written
                // in hex.
                if (b == '-' || b == ']' || (b == '^' && isFirst))
                    return hex2(b);
                return member(b, isFirst, false);
            };
            items += end(lo, first) + "-" + end(hi, false);
        } else {
            const uint8_t b = alphabetByte();
            members[fold_ ? lower(b) : b] = true;
            items += member(b, first, last);
        }
    }
    n.text = std::string("[") + (negated ? "^" : "") + items + "]";
    ByteSet s = negated ? ~members : members;
    // With folding a byte is judged by its lower-case form. For [^A] the members are {a}, the
    // complement lacks a, and so neither 'a' nor 'A' matches.
    if (fold_) {
        ByteSet seen;
        for (int b = 0; b < 256; ++b)
            seen[b] = s[lower(uint8_t(b))];
        s = seen;
    }
    n.set = s;
    return n;
}

// Returns a reference to a named definition, with a model of its meaning as the child. The model
// feeds the oracle and the samples, so it must agree with the reader's definition of that name.
// Its sets carry no dialect text, because render() writes just the name.
RandomRuleMaker::Node RandomRuleMaker::definition()
{
    // Both ends of a range are included.
    auto set = [](std::initializer_list<std::pair<int, int>> ranges) {
        Node n;
        n.kind = Node::Set;
        for (auto [lo, hi] : ranges)
            for (int b = lo; b <= hi; ++b)
                n.set[b] = true;
        return n;
    };
    auto plus = [](Node k) {
        Node n;
        n.kind = Node::Rep;
        n.low = 1;
        n.high = -1;
        n.repText = "+";
        n.kids.push_back(std::move(k));
        return n;
    };
    auto byte = [](uint8_t b) {
        Node n;
        n.byte = b;
        return n;
    };
    Node d;
    d.kind = Node::Def;
    switch (rng_() % 11) {
    case 0: d.text = "D"; d.kids.push_back(set({{'0', '9'}})); break;
    case 1: d.text = "L"; d.kids.push_back(set({{'A', 'Z'}, {'a', 'z'}})); break;
    case 2: d.text = "NUMBER"; d.kids.push_back(plus(set({{'0', '9'}}))); break;
    case 3: d.text = "WORD"; d.kids.push_back(plus(set({{'A', 'Z'}, {'a', 'z'}}))); break;
    case 4: d.text = "CR"; d.kids.push_back(byte('\r')); break;
    case 5: d.text = "LF"; d.kids.push_back(byte('\n')); break;
    case 6: d.text = "LWSP"; d.kids.push_back(set({{' ', ' '}, {'\t', '\t'}})); break;
    case 7: {
        d.text = "CRLF";
        Node cat;
        cat.kind = Node::Cat;
        cat.kids = {byte('\r'), byte('\n')};
        d.kids.push_back(cat);
        break;
    }
    case 8: d.text = "WSP"; d.kids.push_back(plus(set({{' ', ' '}, {'\t', '\t'}, {'\f', '\f'}}))); break;
    case 9: d.text = "ALLC"; {
            // Covers every byte except 10, the newline.
            Node any = set({{0, 9}, {11, 255}});
            d.kids.push_back(any);
        }
        break;
    default:
        d.text = "SP";
        d.kids.push_back(set({{'(', ')'}, {',', ','}, {';', ';'}, {'.', '.'}, {'\\', '\\'},
                              {'<', '<'}, {'>', '>'}, {'@', '@'}, {'[', '['}, {']', ']'},
                              {':', ':'}}));
        break;
    }
    return d;
}

// Draws one unit of a rule. Of 20 picks, 8 give a byte, 3 a bracket, 1 a dot, 2 a quoted string, 1
// a definition, 2 a group and the last 3 a byte again. At depth 3 a group turns into a byte and no
// repetition is added, which bounds the recursion.
RandomRuleMaker::Node RandomRuleMaker::piece(int depth)
{
    Node n;
    const unsigned pick = rng_() % 20;
    if (pick < 8) {
        n.byte = alphabetByte();
    } else if (pick < 11) {
        n = bracket();
    } else if (pick < 12) {
        n.kind = Node::Set;
        n.text = ".";
        n.set.set();
        // The dot matches any byte but the newline, NUL included.
        n.set[10] = false;
    } else if (pick < 14) {
        n.kind = Node::Quoted;
        // A length of 0 is possible and gives an empty quoted string.
        const int len = static_cast<int>(rng_() % 4);
        for (int i = 0; i < len; ++i)
            n.text += char(alphabetByte());
    } else if (pick < 15) {
        n = definition();
    } else if (pick < 17 && depth < 3) {
        n = alternation(depth + 1);
        Node group;
        group.kind = Node::Cat;  // rendered in parentheses below
        group.text = "(";
        group.kids.push_back(std::move(n));
        n = std::move(group);
    } else {
        n.byte = alphabetByte();
    }
    // One piece in three is repeated. The wrapping happens once, so a repetition never has another
    // as its direct child.
    if (rng_() % 3 == 0 && depth < 3) {
        Node r;
        r.kind = Node::Rep;
        // The additions of 1 below keep each upper bound at least 1 and no lower than its lower
        // bound. With a = 1 and b = 2 the braces are {2}, {1,}, {0,3} or {2,3}.
        const int a = static_cast<int>(rng_() % 3), b = a + static_cast<int>(rng_() % 3);
        switch (rng_() % 7) {
        case 0: r.low = 0; r.high = -1; r.repText = "*"; break;
        case 1: r.low = 1; r.high = -1; r.repText = "+"; break;
        case 2: r.low = 0; r.high = 1; r.repText = "?"; break;
        case 3: r.low = a + 1; r.high = a + 1; r.repText = "{" + std::to_string(a + 1) + "}"; break;
        case 4: r.low = a; r.high = -1; r.repText = "{" + std::to_string(a) + ",}"; break;
        case 5: r.low = 0; r.high = b + 1; r.repText = "{0," + std::to_string(b + 1) + "}"; break;
        default:
            r.low = a + 1;
            r.high = b + 1;
            r.repText = "{" + std::to_string(a + 1) + "," + std::to_string(b + 1) + "}";
            break;
        }
        r.kids.push_back(std::move(n));
        n = std::move(r);
    }
    return n;
}

// Returns an Alt even for a single branch; one time in four it has two. A branch has one to three
// pieces, so none is empty.
RandomRuleMaker::Node RandomRuleMaker::alternation(int depth)
{
    Node alt;
    alt.kind = Node::Alt;
    const int branches = rng_() % 4 == 0 ? 2 : 1;
    for (int i = 0; i < branches; ++i) {
        Node cat;
        cat.kind = Node::Cat;
        const int pieces = 1 + static_cast<int>(rng_() % 3);
        for (int j = 0; j < pieces; ++j)
            cat.kids.push_back(piece(depth));
        alt.kids.push_back(std::move(cat));
    }
    return alt;
}

// Appends the node to the dialect text d and to the oracle text o in the same walk, which keeps
// both in step. The spelling in d varies with the random draws, while o depends on the tree alone.
void RandomRuleMaker::render(const Node& n, std::string& d, std::string& o)
{
    switch (n.kind) {
    case Node::Byte: {
        d += literal(n.byte, d);
        const uint8_t b = fold_ ? lower(n.byte) : n.byte;
        // With folding a letter becomes a pair: both 'a' and 'A' give [\x61\x41].
        o += fold_ && isLetter(b) ? "[" + hex2(b) + hex2(b ^ 32) + "]" : hex2(b);
        break;
    }
    case Node::Set:
        d += n.text;
        o += oracleSet(n.set);
        break;
    case Node::Quoted:
        d += '"';
        o += "(?:";
        for (unsigned char c : n.text) {
            // A quote or backslash would end the string or start an escape, so they are written in
            // hex; other bytes are at random.
            if (c == '"' || c == '\\' || rng_() % 3 == 0)
                d += hex2(c);
            else
                d += char(c);
            const uint8_t b = fold_ ? lower(c) : c;
            o += fold_ && isLetter(b) ? "[" + hex2(b) + hex2(b ^ 32) + "]" : hex2(b);
        }
        d += '"';
        o += ")";
        break;
    case Node::Def: {
        d += "{" + n.text + "}";
        o += "(?:";
        std::string ignored;
        Node body = n.kids[0];
        // The definition's own text is read, not ours: render only its oracle.
        std::string od;
        render(body, ignored, od);
        o += od + ")";
        break;
    }
    case Node::Cat:
        if (n.text == "(") {
            d += "(";
            o += "(?:";
        }
        for (const Node& k : n.kids)
            render(k, d, o);
        if (n.text == "(") {
            d += ")";
            o += ")";
        }
        break;
    // Writes the bars without parentheses of its own, so an alternation inside a sequence needs
    // the "(" node that piece() puts round it.
    case Node::Alt:
        for (size_t i = 0; i < n.kids.size(); ++i) {
            if (i) {
                d += "|";
                o += "|";
            }
            render(n.kids[i], d, o);
        }
        break;
    case Node::Rep: {
        const Node& k = n.kids[0];
        // The oracle needs a group so that the repeat covers the whole operand. The dialect needs
        // none, since the operand is a single piece.
        o += "(?:";
        render(k, d, o);
        o += ")" + n.repText;
        d += n.repText;
        break;
    }
    }
}

// Appends a random string that the node matches. On false, out may hold a partial string and has
// to be discarded. The budget is checked on entry to a node, so the result can pass it a little:
// with a budget of 12, a quoted string of 3 bytes begun at 12 ends at 15.
bool RandomRuleMaker::sample(const Node& n, std::string& out, int budget)
{
    if (static_cast<int>(out.size()) > budget)
        return false;
    switch (n.kind) {
    case Node::Byte: {
        uint8_t b = n.byte;
        if (fold_ && isLetter(b) && rng_() % 2)
            b ^= 32;
        out += char(b);
        return true;
    }
    case Node::Set: {
        std::vector<uint8_t> in;
        // Draws from the alphabet only. A set without such a byte, for example the digits, fails
        // the sample.
        for (uint8_t b : kAlphabet)
            if (n.set[b])
                in.push_back(b);
        if (in.empty())
            return false;
        out += char(in[rng_() % in.size()]);
        return true;
    }
    case Node::Quoted:
        out += n.text;
        return true;
    case Node::Def:
        return sample(n.kids[0], out, budget);
    case Node::Cat:
        for (const Node& k : n.kids)
            if (!sample(k, out, budget))
                return false;
        return true;
    case Node::Alt:
        return sample(n.kids[rng_() % n.kids.size()], out, budget);
    case Node::Rep: {
        // An open repetition is limited to two copies above its minimum, so "+" gives 1 to 3.
        const int top = n.high < 0 ? n.low + 2 : n.high;
        const int times = n.low + static_cast<int>(rng_() % static_cast<unsigned>(top - n.low + 1));
        for (int i = 0; i < times; ++i)
            if (!sample(n.kids[0], out, budget))
                return false;
        return true;
    }
    }
    return false;
}

// Builds one rule with at most three samples; failed draws are dropped, so there may be none. The
// anchor appears in the dialect but not in the oracle, so whoever compares the two must apply
// lineStart to the oracle.
RandomRule RandomRuleMaker::make()
{
    RandomRule r;
    r.lineStart = rng_() % 5 == 0;
    Node body = alternation(0);
    // Must be written before rendering, because literal() looks for a preceding '^' when it spells
    // a leading blank.
    if (r.lineStart)
        r.dialect = "^";
    render(body, r.dialect, r.oracle);
    for (int i = 0; i < 3; ++i) {
        std::string s;
        if (sample(body, s, 12))
            r.samples.push_back(s);
    }
    return r;
}

// Makes a text of 0 to 40 bytes. The list of rules must not be empty, since an index is taken
// modulo its size.
std::string RandomRuleMaker::text(const std::vector<RandomRule>& rules)
{
    const size_t length = rng_() % 41;
    std::string t;
    while (t.size() < length) {
        const RandomRule& r = rules[rng_() % rules.size()];
        if (!r.samples.empty() && rng_() % 3 != 0) {
            // Half the time a newline goes before the sample of an anchored rule, which puts it at
            // a line start.
            if (r.lineStart && rng_() % 2)
                t += '\n';
            t += r.samples[rng_() % r.samples.size()];
        } else {
            t += char(alphabetByte());
        }
    }
    // The last sample may overshoot and is cut here, so a text can end in the middle of a match.
    t.resize(length);
    return t;
}
