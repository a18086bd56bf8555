#include "framework/params/zumo_parameter.h"

#include "framework/host/environment.h"

#include <string>

ZumoParameter::ZumoParameter(const char* name, uint32_t dataType, const char* description, uint32_t isRunTime,
                             int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultString,
                             const char* enableVariable_, int64_t userData_)
    : info(0, name, dataType, description, isRunTime, minValue, maxValue, defaultValue, defaultString),
      enableVariable(enableVariable_),
      userData(userData_)
{
}

bool ZumoParameter::isEnabled() const
{
    if (enableVariable == nullptr)
        return true;
    return mn::isEnvironmentVariableSet(enableVariable);
}

namespace {

void rot13(char* text)
{
    for (; *text != 0; ++text) {
        char c = *text;
        if ((c >= 'A' && c <= 'M') || (c >= 'a' && c <= 'm'))
            *text = static_cast<char>(c + 13);
        else if ((c >= 'N' && c <= 'Z') || (c >= 'n' && c <= 'z'))
            *text = static_cast<char>(c - 13);
    }
}

} // namespace

ROT13ZumoParameter::ROT13ZumoParameter(const char* name, uint32_t dataType, const char* description,
                                       uint32_t isRunTime, int64_t minValue, int64_t maxValue,
                                       int64_t defaultValue, const char* defaultString)
    : BasicZumoParameter(name, dataType, description, isRunTime, minValue, maxValue, defaultValue, defaultString,
                         nullptr, -1)
{
    rot13(info.name);
    rot13(info.description);
}
