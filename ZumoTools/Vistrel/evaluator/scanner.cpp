/*
 * Cuts expression text into tokens by longest match: matchers measure how far a rule reaches from
 * the current position, Consider keeps the longest, and the winning rule number decides the token
 * code and the leaf node to build. On equal length the rule considered first wins, so the order of
 * the Consider calls is part of the grammar. The matchers only look at the text; Scanner::Next
 * moves the position and owns the node it built until the caller takes it. Numbers are converted
 * after matching, so a well-spelled literal can still raise for its size.
 */
#include "ZumoTools/Vistrel/evaluator/scanner.h"

#include "ZumoTools/Vistrel/evaluator/exceptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ExpressionEvaluator {

namespace {

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsHex(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Every matcher answers the length of its longest match at p (0: none). s is NUL-terminated.
size_t MatchName(const char* s)
{
    if (!IsLetter(*s))
        return 0;
    size_t n = 1;
    while (IsLetter(s[n]) || IsDigit(s[n]))
        ++n;
    return n;
}

// A backslash before a newline or the end of the text is no escape, so the two characters counted
// here never include the terminating NUL.
size_t MatchEscape(const char* s)
{
    return s[0] == '\\' && s[1] != '\n' && s[1] != '\0' ? 2 : 0;
}

// Unlike MatchName this takes escapes too, even as the first character: a\+b is one identifier of
// four characters.
size_t MatchIdentifier(const char* s)
{
    size_t n;
    if (IsLetter(*s))
        n = 1;
    else if ((n = MatchEscape(s)) == 0)
        return 0;
    for (;;) {
        if (IsLetter(s[n]) || IsDigit(s[n]))
            ++n;
        else if (size_t e = MatchEscape(s + n))
            n += e;
        else
            return n;
    }
}

// The length includes both quotes; a text that ends before the closing quote matches nothing.
size_t MatchQuoted(const char* s)
{
    if (*s != '"')
        return 0;
    size_t n = 1;
    for (;;) {
        if (s[n] == '\0')
            return 0;
        if (s[n] == '"')
            return n + 1;
        if (s[n] == '\\') {
            if (s[n + 1] == '\n' || s[n + 1] == '\0')
                return 0;
            // Stepping over the character after a backslash keeps an escaped quote from closing
            // the text. The check before it ensures that the step doesn't pass the NUL.
            n += 2;
        } else {
            ++n;
        }
    }
}

size_t MatchNameOrQuoted(const char* s, bool quoted)
{
    return quoted ? MatchQuoted(s) : MatchName(s);
}

// A sigil, a name or quoted text, a point, a name or quoted text; the longest of the four forms.
size_t MatchQualified(const char* s, char sigil)
{
    if (*s != sigil)
        return 0;
    // For $a.b both names have length 1, so the result is 2 + 1 + 1 = 4, the 2 being the sigil and
    // the point.
    size_t best = 0;
    for (bool firstQuoted : {true, false}) {
        const size_t a = MatchNameOrQuoted(s + 1, firstQuoted);
        if (!a || s[1 + a] != '.')
            continue;
        for (bool secondQuoted : {true, false}) {
            const size_t b = MatchNameOrQuoted(s + 2 + a, secondQuoted);
            if (b)
                best = std::max(best, 2 + a + b);
        }
    }
    return best;
}

size_t MatchSuffix(const char* s)
{
    size_t n = 0;
    // strchr also finds the terminating NUL of its list, so s[n] is tested as well; without that
    // the end of the text would count as a suffix letter.
    while (n < 2 && std::strchr("uUlL", s[n]) && s[n])
        ++n;
    return n;
}

size_t MatchExponent(const char* s)
{
    if (*s != 'e' && *s != 'E')
        return 0;
    size_t n = 1;
    if (s[n] == '+' || s[n] == '-')
        ++n;
    // A sign without digits is no exponent: 1e+ then matches as the decimal 1, and the rest is
    // left for the next tokens.
    if (!IsDigit(s[n]))
        return 0;
    while (IsDigit(s[n]))
        ++n;
    return n;
}

size_t MatchHex(const char* s)
{
    if (s[0] != '0' || (s[1] != 'x' && s[1] != 'X') || !IsHex(s[2]))
        return 0;
    size_t n = 3;
    while (IsHex(s[n]))
        ++n;
    return n + MatchSuffix(s + n);
}

// Also the rule for a plain 0, since MatchDecimal needs a first digit from 1 to 9. An 8 or 9 ends
// the match, so 08 becomes the two tokens 0 and 8.
size_t MatchOctal(const char* s)
{
    if (s[0] != '0')
        return 0;
    size_t n = 1;
    while (s[n] >= '0' && s[n] <= '7')
        ++n;
    return n + MatchSuffix(s + n);
}

size_t MatchBinary(const char* s)
{
    if (s[0] != '0' || (s[1] != 'b' && s[1] != 'B') || (s[2] != '0' && s[2] != '1'))
        return 0;
    size_t n = 3;
    while (s[n] == '0' || s[n] == '1')
        ++n;
    return n + MatchSuffix(s + n);
}

size_t MatchDecimal(const char* s)
{
    if (s[0] < '1' || s[0] > '9')
        return 0;
    size_t n = 1;
    while (IsDigit(s[n]))
        ++n;
    return n + MatchSuffix(s + n);
}

size_t MatchFloatSuffix(const char* s)
{
    return *s == 'f' || *s == 'F' ? 1 : 0;
}

// Rule 33: a digit 1 to 9, digits, an exponent, an optional f.
size_t MatchExponentFloat(const char* s)
{
    if (s[0] < '1' || s[0] > '9')
        return 0;
    size_t n = 1;
    while (IsDigit(s[n]))
        ++n;
    const size_t e = MatchExponent(s + n);
    if (!e)
        return 0;
    n += e;
    return n + MatchFloatSuffix(s + n);
}

// Rules 34 and 35: digits, a point, digits (at least one on either side), exponent, f.
size_t MatchPointFloat(const char* s, bool digitsAfter)
{
    size_t n = 0;
    while (IsDigit(s[n]))
        ++n;
    const size_t before = n;
    if (s[n] != '.')
        return 0;
    ++n;
    const size_t start = n;
    while (IsDigit(s[n]))
        ++n;
    // With digitsAfter .5 matches and 1. does not; without it the reverse holds. 1.5 satisfies
    // both, and a lone point satisfies neither.
    if (digitsAfter ? n == start : before == 0)
        return 0;
    n += MatchExponent(s + n);
    return n + MatchFloatSuffix(s + n);
}

struct Match {
    size_t length = 0;
    int rule = 0;
};

// Strictly longer only, so an equally long later rule can't displace an earlier one. A length of 0
// never becomes a match.
void Consider(Match& best, size_t length, int rule)
{
    if (length > best.length)
        best = {length, rule};
}

// Parallel to kKeywordCodes: entry k is rule 1 + k, and Next has the count 15 written into its
// loop and its rule numbers. Both tables and those numbers must change together.
const char* const kKeywords[] = {"double", "float", "QoU8", "QoU16", "QoU32", "QoU64", "QoS8",
                                 "QoS16", "QoS32", "QoS64", "struct", "union", "class", "typename", "sizeof"};
const int kKeywordCodes[] = {DOUBLE, FLOAT, QOU8, QOU16, QOU32, QOU64, QOS8,
                             QOS16, QOS32, QOS64, TYPEIDENT, TYPEIDENT, TYPEIDENT, TYPEIDENT, SIZEOF};

// Parallel to kPairCodes: entry k is rule 37 + k, up to rule 45.
const char* const kPairs[] = {">>", "<<", "->", "&&", "||", "==", "!=", ">=", "<="};
const int kPairCodes[] = {RIGHT_OP, LEFT_OP, PTR_OP, AND_OP, OR_OP, EQ_OP, NE_OP, GE_OP, LE_OP};

// The two parts of a qualified register or pipeline field, after its sigil.
void SplitQualified(const std::string& body, std::string* first, std::string* second)
{
    size_t rest;
    // With the body "a b".c the closing quote is at index 4, so the first part is the three
    // characters a b and the rest starts at index 6. MatchQualified has already made sure that a
    // separating point exists.
    if (!body.empty() && body[0] == '"') {
        const size_t end = body.find("\".", 1);
        *first = body.substr(1, end - 1);
        rest = end + 2;
    } else {
        const size_t point = body.find('.');
        *first = body.substr(0, point);
        rest = point + 1;
    }
    second->clear();
    for (size_t i = rest; i < body.size(); ++i)
        if (body[i] != '"')
            *second += body[i];
}

Expression* ConvertInteger(const std::string& literal, int base)
{
    // The 0b prefix is skipped by hand, while strtoull itself accepts the 0x prefix in base 16.
    const char* digits = literal.c_str() + (base == 2 ? 2 : 0);
    const bool hasU = literal.find_first_of("uU") != std::string::npos;
    const bool hasL = literal.find_first_of("lL") != std::string::npos;
    char* stop = nullptr;
    // strtoull sets errno on overflow but doesn't reset it on success, so an old ERANGE would
    // otherwise be taken for one.
    errno = 0;
    const unsigned long long v = std::strtoull(digits, &stop, base);
    const bool overflow = errno == ERANGE;
    bool fits;
    if (hasU)
        fits = *stop == '\0' || std::strchr(hasL ? "LUlu" : "Uu", *stop) != nullptr;
    else if (hasL)
        fits = *stop == 'L' || *stop == 'l';
    else
        fits = *stop == '\0';
    if (!fits)
        throw ValueException(std::string("Error on char ") + stop + " while converting integer value");
    // Results have 32 bits whatever the suffix; an L does not widen them. 2147483648 raises,
    // 2147483648U becomes a QoU32, and 0xFFFFFFFF needs the U as well.
    if (overflow || v > (hasU ? 4294967295ull : 2147483647ull))
        throw ValueException(std::string("Integer Overflow: ") + digits);
    if (hasU)
        return new Constant(new QoU32Value(static_cast<uint32_t>(v)));
    return new Constant(new QoS32Value(static_cast<int32_t>(v)));
}

Expression* ConvertFloating(const std::string& literal)
{
    const bool isFloat = literal.find_first_of("fF") != std::string::npos;
    char* stop = nullptr;
    errno = 0;
    const double v = std::strtod(literal.c_str(), &stop);
    const bool range = errno == ERANGE;
    // strtod stops at the f suffix, so that letter is the expected stop for a float and the end of
    // the text for a double.
    if (isFloat ? (*stop != 'f' && *stop != 'F') : *stop != '\0')
        throw ValueException(std::string("Error on char ") + stop + " while converting integer value");
    if (range)
        throw ValueException("Floating point Overflow: " + literal);
    if (isFloat)
        return new Constant(new FloatValue(static_cast<float>(v)));
    return new Constant(new DoubleValue(v));
}

} // namespace

int Scanner::Next()
{
    // Frees a node the caller left behind; one fetched through TakeValue is already out of this
    // field.
    delete value;
    value = nullptr;
    const char* base = input.c_str();
    for (;;) {
        if (position >= input.size()) {
            text.clear();
            return TokenEnd;
        }
        const char c = base[position];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            ++position;
            continue;
        }
        break;
    }
    const char* s = base + position;
    Match best;
    // Keywords are compared with the whole identifier, so doubled (7 characters) doesn't match
    // double (6). An exact keyword ties with rule 16 and wins because it is considered first.
    const size_t ident = MatchIdentifier(s);
    for (int k = 0; k < 15; ++k) {
        const size_t len = std::strlen(kKeywords[k]);
        if (ident == len && std::strncmp(s, kKeywords[k], len) == 0)
            Consider(best, len, 1 + k);
    }
    Consider(best, ident, 16);
    // $a.b gives 4 for the qualified form against 2 for $a, so the qualified register wins. In
    // $a.1 only $a matches, and the point starts the next token.
    if (*s == '$') {
        Consider(best, MatchQualified(s, '$'), 17);
        Consider(best, MatchName(s + 1) ? 1 + MatchName(s + 1) : 0, 21);
        Consider(best, MatchQuoted(s + 1) ? 1 + MatchQuoted(s + 1) : 0, 22);
    }
    if (*s == '@')
        Consider(best, MatchQualified(s, '@'), 23);
    if (size_t q = MatchQuoted(s); q && s[q] == ':')
        Consider(best, q + 1, 27);
    // The colon makes this one character longer than the bare name, so a name directly followed by
    // a colon is a memory space, even if it spells a keyword.
    if (size_t n = MatchName(s); n && s[n] == ':')
        Consider(best, n + 1, 28);
    Consider(best, MatchHex(s), 29);
    Consider(best, MatchOctal(s), 30);
    Consider(best, MatchBinary(s), 31);
    Consider(best, MatchDecimal(s), 32);
    Consider(best, MatchExponentFloat(s), 33);
    Consider(best, MatchPointFloat(s, true), 34);
    Consider(best, MatchPointFloat(s, false), 35);
    Consider(best, MatchQuoted(s), 36);
    for (int k = 0; k < 9; ++k)
        if (s[0] == kPairs[k][0] && s[1] == kPairs[k][1])
            Consider(best, 2, 37 + k);
    // The test of *s keeps a NUL inside the text from matching the list's own terminator; it falls
    // through to BAD_CHAR.
    if (std::strchr("><()[].&!~-+*/%|?,;:^", *s) && *s)
        Consider(best, 1, 46);
    // An unknown character is consumed as a token of length 1, so scanning still advances.
    if (best.length == 0)
        best = {1, 68};
    // Checked before text and position change, so both still describe the previous token when this
    // raises.
    if (best.length > kMaxTokenLength)
        throw TokenTooLong("Token of more than 16384 characters");

    text.assign(s, best.length);
    position += best.length;
    const int rule = best.rule;
    if (rule <= 15)
        return kKeywordCodes[rule - 1];
    if (rule == 16) {
        value = new Variable(text);
        return IDENTIFIER;
    }
    if (rule == 17 || rule == 23) {
        std::string first, second;
        SplitQualified(text.substr(1), &first, &second);
        if (rule == 17) {
            // The arguments are swapped compared with PipelineIdent: for $a.b the node gets b
            // first and the qualifier a second.
            value = new RegisterIdent(second, first);
            return REGISTERIDENTIFIER;
        }
        value = new PipelineIdent(first, second);
        return PIPELINEIDENTIFIER;
    }
    if (rule == 21) {
        value = new RegisterIdent(text.substr(1), std::string());
        return REGISTERIDENTIFIER;
    }
    if (rule == 22) {
        // Drops the sigil and both quotes: $"ab" has 5 characters, and 2 of them remain from index
        // 2. Backslashes stay in the name.
        value = new RegisterIdent(text.substr(2, text.size() - 3), std::string());
        return REGISTERIDENTIFIER;
    }
    if (rule == 27) {
        value = new MemoryIdent(text.substr(1, text.size() - 3));
        return MEMORYSPACE;
    }
    if (rule == 28) {
        value = new MemoryIdent(text.substr(0, text.size() - 1));
        return MEMORYSPACE;
    }
    if (rule >= 29 && rule <= 32) {
        static const int bases[] = {16, 8, 2, 10};
        // text and position have already moved on, so if the conversion raises, Text() is the
        // offending literal and value is still null.
        value = ConvertInteger(text, bases[rule - 29]);
        return CONSTANT;
    }
    if (rule >= 33 && rule <= 35) {
        value = ConvertFloating(text);
        return CONSTANT;
    }
    if (rule == 36) {
        const std::string inner = text.substr(1, text.size() - 2);
        value = new Constant(new StringValue(&inner));
        return STRING_LITERAL;
    }
    if (rule >= 37 && rule <= 45)
        return kPairCodes[rule - 37];
    // Single characters are their own token codes; as unsigned char they stay below 256, clear of
    // the named codes that start at 258.
    if (rule == 46)
        return static_cast<unsigned char>(text[0]);
    return BAD_CHAR;
}

} // namespace ExpressionEvaluator
