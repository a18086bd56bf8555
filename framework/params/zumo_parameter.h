// The owner object of one parameter description of the component debug interface, as the
// factories' target descriptions keep it.
#pragma once

#include "framework/records/zumo_types.h"

#include <cstdint>

class ZumoParameter
{
public:
    // Texts are cut to 1023 characters; enableVariable (kept by pointer, may be null) names an
    // environment variable that must be set for the parameter to be offered.
    ZumoParameter(const char* name, uint32_t dataType, const char* description, uint32_t isRunTime,
                  int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultString,
                  const char* enableVariable, int64_t userData);
    virtual ~ZumoParameter() {}

    virtual ZumoParameter* clone() const = 0;
    virtual void reservedHook1(void*) = 0;
    virtual void reservedHook2(void*) = 0;

    bool isEnabled() const;

    const rezoza::ZumoParameterInfo_t& getInfo() const { return info; }
    rezoza::ZumoParameterInfo_t& getInfo() { return info; }
    uint64_t getExtraWord() const { return extraWord; }
    void setExtraWord(uint64_t word) { extraWord = word; }
    const char* getEnableVariable() const { return enableVariable; }
    int64_t getUserData() const { return userData; }

protected:
    rezoza::ZumoParameterInfo_t info;
    // Free for the owner of the description; 0 until set.
    uint64_t extraWord = 0;
    const char* enableVariable;
    // All ones: no tag.
    int64_t userData;
};

// The parameter kind kept by value in the target descriptions; clones are of this kind.
class BasicZumoParameter : public ZumoParameter
{
public:
    using ZumoParameter::ZumoParameter;
    BasicZumoParameter(const BasicZumoParameter&) = default;

    ZumoParameter* clone() const override { return new BasicZumoParameter(*this); }
    void reservedHook1(void*) override {}
    void reservedHook2(void*) override {}
};

// Name and description text are stored ROT13-encoded (the default text is not).
class ROT13ZumoParameter : public BasicZumoParameter
{
public:
    ROT13ZumoParameter(const char* name, uint32_t dataType, const char* description, uint32_t isRunTime,
                       int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultString);
};
