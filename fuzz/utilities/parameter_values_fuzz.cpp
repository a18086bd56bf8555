// Parameter texts and raw value records as a debugger or a configuration file may send them:
// the checks must never read past a record, and accepted texts must read back as written.
#include "framework/component/component_factory.h"
#include "framework/component/component_runtime_parameters.h"
#include "framework/params/parameter_check.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The IDs equal the array positions, 0 to 4. "small" has ordinary bounds, -8 and 8, while
// "wrapped" (5, -2) and "fixed" (0, -1) give a second bound below the first when read as signed
// numbers, so the checks meet that case too.
const rezoza::ZumoParameterInfo_t kInfos[] = {
    rezoza::ZumoParameterInfo_t(0, "text", rezoza::ZUMO_PARAM_STRING, "", 1, 0, 0, 0, ""),
    rezoza::ZumoParameterInfo_t(1, "flag", rezoza::ZUMO_PARAM_BOOL, "", 1, 0, 1, 0, ""),
    rezoza::ZumoParameterInfo_t(2, "small", rezoza::ZUMO_PARAM_INT, "", 1, -8, 8, 0, ""),
    rezoza::ZumoParameterInfo_t(3, "wrapped", rezoza::ZUMO_PARAM_INT, "", 1, 5, -2, 0, ""),
    rezoza::ZumoParameterInfo_t(4, "fixed", rezoza::ZUMO_PARAM_INT, "", 0, 0, -1, 0, ""),
};

// One value and one text stand in for every parameter: a write under any name replaces them and a
// read under any name returns them. Both calls always succeed, so a refusal can only come from the
// base class.
class Sink : public mn::ComponentRuntimeParameters
{
public:
    using ComponentRuntimeParameters::ComponentRuntimeParameters;
    bool getParameter(const std::string&, int64_t& value, std::string& text) override
    {
        value = last;
        text = lastText;
        return true;
    }
    bool setParameter(const std::string&, int64_t value, const std::string& text) override
    {
        last = value;
        lastText = text;
        return true;
    }
    int64_t last = 0;
    std::string lastText;
};

Sink& sink()
{
    // The entry is static because the sink is given its address, and it is declared first so that
    // it is destroyed after the sink. Both live across inputs, so a read may return what an
    // earlier input wrote.
    static mn::FactoryEntry entry = [] {
        mn::FactoryEntry e;
        e.parameterCount = sizeof kInfos / sizeof kInfos[0];
        e.parameterInfos = kInfos;
        return e;
    }();
    static Sink s(&entry, mn::Params{{"fixed", "7"}}, nullptr, nullptr);
    return s;
}

void roundTrip(uint32_t type, const std::string& text)
{
    rezoza::ZumoParameterValue_t v;
    std::memset(&v, 0, sizeof v);
    v.dataType = type;
    if (mn::parseParameterText(v, text) != 0)
        return;
    std::string written;
    // A value that came from an accepted text must always be printable.
    if (mn::formatParameterValue(v, written) != 0)
        __builtin_trap();
    rezoza::ZumoParameterValue_t again;
    std::memset(&again, 0, sizeof again);
    again.dataType = type;
    // The values are compared, not the texts, so the written form may differ from the input. Both
    // records were zeroed first, so a field the parser leaves alone compares equal.
    if (mn::parseParameterText(again, written) != 0 || again.intValue != v.intValue ||
        std::strcmp(again.stringValue, v.stringValue) != 0)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    rezoza::ZumoFactoryErrorMessage_t error;
    for (const rezoza::ZumoParameterInfo_t& info : kInfos) {
        bool accepted = mn::checkParameterText(info, text, error);
        // On rejection the message array's last byte must be zero, so the message ends inside the
        // array however long the quoted text was.
        if (!accepted && error.message[sizeof error.message - 1] != 0)
            __builtin_trap();
        roundTrip(info.dataType, text);
    }

    // The same bytes as raw value records, however they are filled.
    rezoza::ZumoParameterValue_t values[3];
    std::memset(values, 0, sizeof values);
    // At most three records are filled; a shorter input leaves the rest zero. The strings in them
    // may lack a terminating NUL.
    std::memcpy(values, data, size < sizeof values ? size : sizeof values);
    // IDs fall in 0 to 5, and 5 belongs to no entry of kInfos, so unknown parameters are tried as
    // well: a raw ID of 11 becomes 5.
    for (auto& v : values)
        v.parameterID %= 6;
    uint32_t count = 0;
    sink().setParameters(3, values, &error);
    sink().getParameterValues(3, &count, values);
    return 0;
}
