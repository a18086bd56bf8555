// Init-time parameters of a component instance: a name-to-text map read through typed
// lookups ("true" reads as 1, numbers in base 0, saturating).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mn {

typedef std::map<std::string, std::string> Params;

class ParameterLookup
{
public:
    ParameterLookup(const Params& params, const std::string& name) : params_(&params), name_(name) {}

    // Each answers false and leaves out untouched when the parameter is absent.
    bool getText(std::string& out) const;
    bool getBool(bool& out) const;
    bool getU32(uint32_t& out) const;
    bool getU32Truncated(uint32_t& out) const;
    bool getS32(int32_t& out) const;
    bool getS64(int64_t& out) const;
    bool getU64(uint64_t& out) const;

    // The stored text, or a process-lifetime empty text when absent.
    const std::string& getTextRef() const;
    bool exists() const;

    uint32_t u32OrZero() const;
    uint32_t u32TruncatedOrZero() const;
    uint64_t u64OrZero() const;
    bool boolOrFalse() const;

    const std::string& name() const { return name_; }

protected:
    const std::string* find() const;

    const Params* params_;
    std::string name_;
};

class ParameterValue : public ParameterLookup
{
public:
    ParameterValue(Params& params, const std::string& name) : ParameterLookup(params, name), target_(&params) {}

    ParameterValue& assign(const std::string& text);
    ParameterValue& assign(const char* text);
    ParameterValue& assign(int32_t value);
    ParameterValue& assign(uint32_t value);
    ParameterValue& assign(int64_t value);
    ParameterValue& assign(uint64_t value);
    ParameterValue& assign(bool value);
    ParameterValue& assign(const ParameterLookup& other);

private:
    Params* target_;
};

std::string getParameterText(const Params& params, const std::string& name, const std::string& dflt);
std::string getParameterTextOrEmpty(const Params& params, const std::string& name);
bool getParameterBool(const Params& params, const std::string& name, bool dflt);
uint32_t getParameterUint32(const Params& params, const std::string& name, uint32_t dflt);
// "true" (any case) gives 1, else the text as an unsigned C integer literal of any base, its
// 64-bit pattern kept ("-1" gives -1); the default when the parameter is absent.
int64_t getIntParameter(const Params& params, const std::string& name, int64_t dflt);
void setParameterInt(Params& params, const std::string& name, int value);
void setParameterText(Params& params, const std::string& name, const std::string& text);

// A parameter text that the strict readers below cannot take; the message names the parameter.
class ParameterError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The value kept inside [minimum, maximum]; a maximum below the minimum bounds nothing.
inline int64_t clampToRange(int64_t v, int64_t minimum, int64_t maximum)
{
    if (maximum < minimum)
        return v;
    return v > maximum ? maximum : v < minimum ? minimum : v;
}

// Strict readers of the generated components' parameters. Integers: the whole text (blanks around
// it aside) is one number in base 0 ("0x10" is 16, "010" is 8), optionally negative, or "true" (1)
// or "false" (0); anything else, or a number beyond 64 bits, throws. The 64-bit pattern is kept,
// so 0xFFFFFFFFFFFFFFFF reads as -1. An absent or empty text gives the default. The value is then
// clamped into [minimum, maximum] when maximum is not below minimum.
int64_t getParameterIntInRange(const Params& params, const std::string& name, int64_t dflt, int64_t minimum,
                               int64_t maximum);
// One vocabulary: 1/0, true/false, t/f, yes/no, y/n, on/off in any case; empty is false; anything
// else throws. An absent parameter gives the default.
bool getParameterBoolOr(const Params& params, const std::string& name, bool dflt);
std::string getParameterTextOr(const Params& params, const std::string& name, const std::string& dflt);
// Whether the parameter is given; when it is, value holds it ("false", "0" and the empty text
// are false, any other text true).
inline bool lookupBoolParameter(const Params& params, const std::string& name, bool& value)
{
    return ParameterLookup(params, name).getBool(value);
}
// The parameter's text, even an empty one, or the default when it is not given.
inline std::string lookupTextParameter(const Params& params, const char* name, const char* dflt)
{
    return getParameterTextOr(params, name ? name : "", dflt ? dflt : "");
}
// The strict integer reading of one text; false (out untouched) when it is not wholly a number.
bool parseIntegerText(const std::string& text, int64_t& out);

// The entries "child.rest" as "rest".
Params selectChildParameters(const Params& params, const std::string& child);
// The parameters of the sub-part name, with those of enclosing scopes and, with keepGlobals,
// the undotted ones.
Params selectSubParameters(const Params& params, const std::string& name, bool keepGlobals);
void copyParameters(Params& into, const Params& from);
void addParametersWithPrefix(Params& into, const std::string& prefix, const Params& from);
// "name = value"; false when either side is empty or there is no '='.
bool parseParameterAssignment(Params& into, const std::string& text);

// A problem found while expanding: the name concerned (empty for an empty name) and its
// position in the text as given.
typedef std::vector<std::pair<std::string, size_t>> ParameterReferenceErrors;
// Replaces $name, ${name} and $$ in text[begin, end).
std::string expandParameterReferences(const Params& params, const std::string& text,
                                      ParameterReferenceErrors& errors, size_t begin = 0,
                                      size_t end = std::string::npos);

} // namespace mn
