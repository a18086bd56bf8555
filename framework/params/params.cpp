#include "framework/params/params.h"

#include "framework/params/string_to_bool.h"
#include "framework/text/string_utils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>
#include <sstream>

namespace mn {

namespace {

bool isTrueText(const std::string& text) { return toLower(text) == "true"; }

bool isSpaceByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// strtoull semantics (base 0, leading blanks, sign), with saturation reported.
uint64_t readUnsigned64(const std::string& text)
{
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 0);
    return static_cast<uint64_t>(v);
}

// The 32-bit unsigned conversion of the original host: magnitude saturates at 2^32 - 1,
// a minus sign negates in 32-bit arithmetic.
uint32_t readUnsigned32(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && isSpaceByte(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
        if (i < text.size() && (isSpaceByte(text[i]) || text[i] == '+' || text[i] == '-'))
            return 0;
    }
    errno = 0;
    unsigned long long magnitude = std::strtoull(text.c_str() + i, nullptr, 0);
    if (errno == ERANGE || magnitude > UINT32_MAX)
        return UINT32_MAX;
    uint32_t v = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - v) : v;
}

int64_t readSigned64(const std::string& text)
{
    return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 0));
}

template <typename T>
std::string decimal(T value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

} // namespace

const std::string* ParameterLookup::find() const
{
    auto it = params_->find(name_);
    return it == params_->end() ? nullptr : &it->second;
}

bool ParameterLookup::exists() const { return find() != nullptr; }

bool ParameterLookup::getText(std::string& out) const
{
    const std::string* v = find();
    if (!v)
        return false;
    out = *v;
    return true;
}

bool ParameterLookup::getBool(bool& out) const
{
    const std::string* v = find();
    if (!v)
        return false;
    out = !(v->empty() || *v == "0" || toLower(*v) == "false");
    return true;
}

bool ParameterLookup::getU32(uint32_t& out) const
{
    const std::string* v = find();
    if (!v)
        return false;
    out = isTrueText(*v) ? 1u : readUnsigned32(*v);
    return true;
}

bool ParameterLookup::getU32Truncated(uint32_t& out) const
{
    const std::string* v = find();
    if (!v)
        return false;
    out = isTrueText(*v) ? 1u : static_cast<uint32_t>(readUnsigned64(*v));
    return true;
}

bool ParameterLookup::getS32(int32_t& out) const
{
    const std::string* v = find();
    if (!v)
        return false;
    if (isTrueText(*v)) {
        out = 1;
        return true;
    }
    int64_t wide = readSigned64(*v);
    out = wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : static_cast<int32_t>(wide);
    return true;
}

bool ParameterLookup::getS64(int64_t& out) const
{
    const std::string* v = find();
    if (!v)
        return false;
    out = isTrueText(*v) ? 1 : readSigned64(*v);
    return true;
}

bool ParameterLookup::getU64(uint64_t& out) const
{
    const std::string* v = find();
    if (!v)
        return false;
    out = isTrueText(*v) ? 1u : readUnsigned64(*v);
    return true;
}

const std::string& ParameterLookup::getTextRef() const
{
    static const std::string* const empty = new std::string();
    const std::string* v = find();
    return v ? *v : *empty;
}

uint32_t ParameterLookup::u32OrZero() const
{
    uint32_t v = 0;
    getU32(v);
    return v;
}

uint32_t ParameterLookup::u32TruncatedOrZero() const
{
    uint32_t v = 0;
    getU32Truncated(v);
    return v;
}

uint64_t ParameterLookup::u64OrZero() const
{
    uint64_t v = 0;
    getU64(v);
    return v;
}

bool ParameterLookup::boolOrFalse() const
{
    bool v = false;
    getBool(v);
    return v;
}

ParameterValue& ParameterValue::assign(const std::string& text)
{
    (*target_)[name_] = text;
    return *this;
}

ParameterValue& ParameterValue::assign(const char* text) { return assign(std::string(text ? text : "")); }
ParameterValue& ParameterValue::assign(int32_t value) { return assign(decimal(value)); }
ParameterValue& ParameterValue::assign(uint32_t value) { return assign(decimal(value)); }
ParameterValue& ParameterValue::assign(int64_t value) { return assign(decimal(value)); }
ParameterValue& ParameterValue::assign(uint64_t value) { return assign(decimal(value)); }
ParameterValue& ParameterValue::assign(bool value) { return assign(std::string(value ? "1" : "0")); }

ParameterValue& ParameterValue::assign(const ParameterLookup& other)
{
    return assign(std::string(other.getTextRef()));
}

std::string getParameterText(const Params& params, const std::string& name, const std::string& dflt)
{
    std::string v;
    return ParameterLookup(params, name).getText(v) ? v : dflt;
}

int64_t getIntParameter(const Params& params, const std::string& name, int64_t dflt)
{
    std::string v;
    if (!ParameterLookup(params, name).getText(v))
        return dflt;
    if (strcasecmp(v.c_str(), "true") == 0)
        return 1;
    return static_cast<int64_t>(std::strtoull(v.c_str(), nullptr, 0));
}

std::string getParameterTextOrEmpty(const Params& params, const std::string& name)
{
    return getParameterText(params, name, std::string());
}

bool getParameterBool(const Params& params, const std::string& name, bool dflt)
{
    bool v = dflt;
    ParameterLookup(params, name).getBool(v);
    return v;
}

uint32_t getParameterUint32(const Params& params, const std::string& name, uint32_t dflt)
{
    uint32_t v = dflt;
    ParameterLookup(params, name).getU32(v);
    return v;
}

void setParameterInt(Params& params, const std::string& name, int value)
{
    ParameterValue(params, name).assign(static_cast<int32_t>(value));
}

void setParameterText(Params& params, const std::string& name, const std::string& text)
{
    ParameterValue(params, name).assign(text);
}

bool parseIntegerText(const std::string& text, int64_t& out)
{
    size_t b = 0, e = text.size();
    while (b < e && isSpaceByte(text[b]))
        ++b;
    while (e > b && isSpaceByte(text[e - 1]))
        --e;
    std::string t = text.substr(b, e - b);
    const std::string lower = toLower(t);
    if (lower == "true" || lower == "false") {
        out = lower == "true" ? 1 : 0;
        return true;
    }
    bool negative = false;
    size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
        negative = t[i] == '-';
        ++i;
    }
    // strtoull would take its own sign and blanks: the digits must start right here.
    if (i >= t.size() || !(t[i] >= '0' && t[i] <= '9'))
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long magnitude = std::strtoull(t.c_str() + i, &end, 0);
    if (errno == ERANGE || end != t.c_str() + t.size())
        return false;
    if (negative) {
        if (magnitude > (1ull << 63))
            return false;
        out = static_cast<int64_t>(0ull - magnitude);
    } else {
        out = static_cast<int64_t>(magnitude);
    }
    return true;
}

int64_t getParameterIntInRange(const Params& params, const std::string& name, int64_t dflt, int64_t minimum,
                               int64_t maximum)
{
    int64_t v = dflt;
    auto it = params.find(name);
    if (it != params.end() && !it->second.empty() && !parseIntegerText(it->second, v))
        throw ParameterError("parameter '" + name + "' needs a number, got '" + it->second + "'");
    return clampToRange(v, minimum, maximum);
}

bool getParameterBoolOr(const Params& params, const std::string& name, bool dflt)
{
    auto it = params.find(name);
    if (it == params.end())
        return dflt;
    if (it->second.empty())
        return false;
    bool unrecognised = false;
    bool v = stringToBool(it->second, &unrecognised);
    if (unrecognised)
        throw ParameterError("parameter '" + name + "' needs true or false, got '" + it->second + "'");
    return v;
}

std::string getParameterTextOr(const Params& params, const std::string& name, const std::string& dflt)
{
    auto it = params.find(name);
    return it == params.end() ? dflt : it->second;
}

Params selectChildParameters(const Params& params, const std::string& child)
{
    Params result;
    for (const auto& e : params) {
        size_t dot = e.first.find('.');
        if (dot != std::string::npos && dot > 0 && e.first.compare(0, dot, child) == 0
            && dot == child.size())
            result[e.first.substr(dot + 1)] = e.second;
    }
    return result;
}

Params selectSubParameters(const Params& params, const std::string& name, bool keepGlobals)
{
    Params result;
    for (const auto& e : params) {
        const std::string& key = e.first;
        size_t shorter = key.size() < name.size() ? key.size() : name.size();
        size_t d = 0;
        while (d < shorter && key[d] == name[d])
            ++d;
        if (d == shorter) {
            if (key.size() >= name.size() + 2 && key[name.size()] == '.')
                result[key.substr(name.size() + 1)] = e.second;
            continue;
        }
        // The last '.' of the key among the compared positions, the differing one included.
        size_t b = 0;
        for (size_t i = 0; i <= d; ++i)
            if (key[i] == '.')
                b = i;
        if (b > 0 && key.find('.', b + 1) == std::string::npos)
            result[key.substr(b + 1)] = e.second;
        else if (keepGlobals && key.find('.') == std::string::npos)
            result[key] = e.second;
    }
    return result;
}

void copyParameters(Params& into, const Params& from)
{
    for (const auto& e : from)
        into[e.first] = e.second;
}

void addParametersWithPrefix(Params& into, const std::string& prefix, const Params& from)
{
    for (const auto& e : from)
        into[prefix + "." + e.first] = e.second;
}

bool parseParameterAssignment(Params& into, const std::string& text)
{
    size_t eq = text.find('=');
    if (text.empty() || eq == std::string::npos)
        return false;
    auto trim = [](std::string s) {
        size_t b = s.find_first_not_of(" \t\n");
        if (b == std::string::npos)
            return std::string();
        size_t e = s.find_last_not_of(" \t\n");
        return s.substr(b, e - b + 1);
    };
    std::string name = trim(text.substr(0, eq));
    std::string value = trim(text.substr(eq + 1));
    if (name.empty() || value.empty())
        return false;
    into[name] = value;
    return true;
}

std::string expandParameterReferences(const Params& params, const std::string& text,
                                      ParameterReferenceErrors& errors, size_t begin, size_t end)
{
    if (begin == std::string::npos || begin >= text.size())
        return text;
    size_t scanEnd = (end == std::string::npos || end > text.size()) ? text.size() : end;
    auto isIdStart = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    auto isIdChar = [&](char c) { return isIdStart(c) || (c >= '0' && c <= '9'); };

    // Scanning walks the original text; out receives it with the references replaced.
    std::string out = text.substr(0, begin);
    size_t pos = begin;
    while (pos < scanEnd) {
        size_t dollar = text.find('$', pos);
        if (dollar == std::string::npos || dollar >= scanEnd)
            break;
        out.append(text, pos, dollar - pos);
        if (dollar + 1 >= scanEnd) {
            errors.emplace_back(std::string(), dollar + 1);
            pos = dollar;
            break;
        }
        std::string name;
        size_t nameStart;
        size_t refEnd;
        if (text[dollar + 1] == '{') {
            nameStart = dollar + 2;
            if (nameStart >= scanEnd) {
                errors.emplace_back(std::string(), nameStart);
                pos = dollar;
                break;
            }
            size_t close = text.find('}', nameStart);
            if (close == std::string::npos) {
                errors.emplace_back(text.substr(nameStart), nameStart);
                pos = dollar;
                break;
            }
            name = text.substr(nameStart, close - nameStart);
            refEnd = close + 1;
        } else if (text[dollar + 1] == '$') {
            out += '$';
            pos = dollar + 2;
            continue;
        } else {
            nameStart = dollar + 1;
            size_t i = nameStart;
            if (i < scanEnd && isIdStart(text[i])) {
                ++i;
                while (i < scanEnd && isIdChar(text[i]))
                    ++i;
            }
            name = text.substr(nameStart, i - nameStart);
            refEnd = i;
        }
        if (name.empty()) {
            errors.emplace_back(std::string(), nameStart);
            out.append(text, dollar, refEnd - dollar);
        } else {
            auto it = params.find(name);
            if (it == params.end()) {
                errors.emplace_back(name, nameStart);
                out.append(text, dollar, refEnd - dollar);
            } else {
                out += it->second;
            }
        }
        pos = refEnd;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

} // namespace mn
