// Small text and number helpers of the instance debug library.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vantor {
namespace r0main {

// JSON escaping: printable ASCII stays, quote and backslash are escaped, \b \t \n \f \r, and
// every other byte (one by one) as \u00xx.
std::string toJsonStringLiteral(const std::string& text, bool quote = true);
void appendJsonStringLiteral(std::string& out, const char* text, std::size_t length, bool quote);
void printJsonStringLiteral(std::ostream& os, const char* text, std::size_t length, bool quote);
std::string stringArrayToJson(const std::vector<std::string>& strings);

std::string formatU64(uint64_t value, const char* format);
std::string stringprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string stringvprintf(const char* format, va_list args);

std::vector<std::string> splitString(const std::string& text, char separator, int maxSplits = 0,
                                     bool trimParts = false, bool skipEmpty = false);
std::string trim(const std::string& text);
bool parseBool(const std::string& text, bool& error);
// Unsigned number with an optional k/M/G/T/P/E suffix. A leading minus is an error.
uint64_t parseU64WithSuffix(const std::string& text, bool& error);
bool looksLikeFloat(const std::string& text);
std::string toLower(const std::string& text);
bool equalsIgnoreCase(const std::string& a, const std::string& b);
bool startsWithIgnoreCase(const std::string& text, const std::string& prefix);
bool startsWith(const std::string& text, const std::string& other);
bool endsWith(const std::string& text, const std::string& other);
bool contains(const std::string& text, const std::string& other);
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to);
std::string makeIdentifier(const std::string& name);
bool isNameOrChildOf(const std::string& name, const std::string& prefix);
bool matchWildcard(const std::string& pattern, const std::string& text);
inline bool wildcardMatch(const std::string& pattern, const std::string& text) { return matchWildcard(pattern, text); }
bool isValidUtf8(const std::string& text);
std::string toHexString(uint64_t value, unsigned width = 0, bool prefix = true, bool lowerCase = false);
std::string toBinaryString(uint64_t value, unsigned minDigits = 0, bool prefix = true);
std::string bytesToHex(const uint8_t* bytes, std::size_t n, const std::string& separator, bool pad);
std::string bytesToHex(const std::vector<uint8_t>& bytes, const std::string& separator, bool pad);
std::string u64ArrayToHex(const std::vector<uint64_t>& values, const std::string& separator, bool pad);
std::string u64ArrayToText(const std::vector<uint64_t>& values);
inline std::string u64ListToString(const std::vector<uint64_t>& values) { return u64ArrayToText(values); }
std::string humanReadable(double value, int decimals, bool binary, bool noDecimalsWithoutUnit);
// POSIX shell quoting: safe arguments as they are, others in single quotes with each ' as '\''.
std::string shellQuoteArgs(const std::vector<std::string>& arguments);
uint64_t getEnvU64(const char* name, uint64_t defaultValue);
uint64_t getProcessId();
uint64_t getUsedVirtualMemory();
void setCurrentThreadName(const std::string& name);
uint64_t nextPowerOfTwo(uint64_t value);
unsigned highestBitIndex(uint64_t value);
inline bool doublesEquivalent(double a, double b) { return !(a < b) && !(b < a); }
uint64_t bitMask(unsigned width, unsigned shift);

}  // namespace r0main
}  // namespace vantor
