#include "framework/component/component_runtime_parameters.h"

#include "framework/component/component_factory.h"
#include "framework/component/component_with_scheduler_access.h"
#include "framework/params/parameter_check.h"
#include "framework/connect/port.h"

#include <cstdio>
#include <cstring>

namespace mn {

namespace {

std::string nameOf(const rezoza::ZumoParameterInfo_t& info)
{
    return std::string(info.name, strnlen(info.name, sizeof info.name));
}

void setText(rezoza::ZumoParameterValue_t& value, const std::string& text)
{
    size_t n = text.size() < sizeof value.stringValue - 1 ? text.size() : sizeof value.stringValue - 1;
    std::memcpy(value.stringValue, text.data(), n);
    std::memset(value.stringValue + n, 0, sizeof value.stringValue - n);
}

} // namespace

ComponentRuntimeParameters::ComponentRuntimeParameters(const FactoryEntry* entry, const Params& initTimeValues,
                                                       Port* debuggerPort, ComponentWithSchedulerAccess* owner)
    : owner_(owner), initTimeValues_(initTimeValues)
{
    if (entry != nullptr && entry->parameterInfos != nullptr) {
        for (uint32_t i = 0; i < entry->parameterCount; ++i) {
            const rezoza::ZumoParameterInfo_t& info = entry->parameterInfos[i];
            // All five bytes: "null" and its terminating NUL.
            if (std::memcmp(info.description, "null", 5) == 0)
                unlisted_.push_back(info);
            else
                descriptions_.push_back(info);
        }
    }
    port_.GetParameters.bindBehaviour<&ComponentRuntimeParameters::getParameters>(this);
    port_.GetParameterInfo.bindBehaviour<&ComponentRuntimeParameters::getParameterInfo>(this);
    port_.GetParameterValues.bindBehaviour<&ComponentRuntimeParameters::getParameterValues>(this);
    port_.SetParameters.bindBehaviour<&ComponentRuntimeParameters::setParameters>(this);
    if (debuggerPort != nullptr)
        debuggerPort->connect(&port_);
}

ComponentRuntimeParameters::~ComponentRuntimeParameters() = default;

void ComponentRuntimeParameters::warn(const std::string& text)
{
    if (owner_ != nullptr) {
        owner_->message(owner_->getFullName() + text, 0);
        return;
    }
    std::printf("WARNING: %s\n", text.c_str() + 2); // no owner name before ": "
    std::fflush(stdout);
}

void ComponentRuntimeParameters::initFromInitTimeParams()
{
    for (const rezoza::ZumoParameterInfo_t& info : descriptions_) {
        if (info.isRunTime == 0)
            continue;
        const std::string name = nameOf(info);
        ParameterLookup lookup(initTimeValues_, name);
        std::string text;
        if (!lookup.getText(text))
            warn(": internal error: parameter '" + name +
                 "' not found (runtime parameters will not be properly initialized from init-time params)\n");
        rezoza::ZumoFactoryErrorMessage_t error;
        if (!checkParameterText(info, text, error)) {
            warn(": '" + name + "': " + error.message + "\n");
            continue;
        }
        // Booleans and integers are read by the rule that has just accepted the text, so
        // "on" pushes 1 and 0xffffffffffffffff all ones.
        int64_t value = 0;
        if (info.dataType == rezoza::ZUMO_PARAM_STRING) {
            lookup.getS64(value);
        } else {
            rezoza::ZumoParameterValue_t typed;
            typed.dataType = info.dataType;
            typed.intValue = 0;
            parseParameterText(typed, text);
            value = typed.intValue;
        }
        if (!setParameter(name, value, text))
            warn(": '" + name + "': error while setting parameter\n");
    }
}

const rezoza::ZumoParameterInfo_t* ComponentRuntimeParameters::findListed(uint32_t id) const
{
    for (const rezoza::ZumoParameterInfo_t& info : descriptions_)
        if (info.id == id)
            return &info;
    return nullptr;
}

rezoza::ZumoReturn_t ComponentRuntimeParameters::getParameters(uint32_t start, uint32_t wanted, uint32_t* count,
                                                               rezoza::ZumoParameterInfo_t* out)
{
    if (count == nullptr || out == nullptr || start > descriptions_.size())
        return rezoza::ZUMO_STATUS_IllegalArgument;
    size_t available = descriptions_.size() - start;
    uint32_t n = available < wanted ? static_cast<uint32_t>(available) : wanted;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = descriptions_[start + i];
    *count = n;
    return rezoza::ZUMO_STATUS_OK;
}

rezoza::ZumoReturn_t ComponentRuntimeParameters::getParameterInfo(const char* name, rezoza::ZumoParameterInfo_t* out)
{
    if (name == nullptr || out == nullptr)
        return rezoza::ZUMO_STATUS_IllegalArgument;
    for (const auto* list : {&descriptions_, &unlisted_})
        for (const rezoza::ZumoParameterInfo_t& info : *list)
            if (nameOf(info) == name) {
                *out = info;
                return rezoza::ZUMO_STATUS_OK;
            }
    return rezoza::ZUMO_STATUS_IllegalArgument;
}

rezoza::ZumoReturn_t ComponentRuntimeParameters::getParameterValues(uint32_t wanted, uint32_t* count,
                                                                    rezoza::ZumoParameterValue_t* values)
{
    if (count == nullptr || values == nullptr)
        return rezoza::ZUMO_STATUS_IllegalArgument;
    *count = 0;
    for (uint32_t i = 0; i < wanted; ++i) {
        rezoza::ZumoParameterValue_t& v = values[i];
        const rezoza::ZumoParameterInfo_t* info = findListed(v.parameterID);
        if (info == nullptr)
            return rezoza::ZUMO_STATUS_IllegalArgument;
        v.dataType = info->dataType;
        v.intValue = 0;
        std::memset(v.stringValue, 0, sizeof v.stringValue);
        const std::string name = nameOf(*info);
        if (info->isRunTime != 0) {
            std::string text;
            if (!getParameter(name, v.intValue, text))
                return rezoza::ZUMO_STATUS_IllegalArgument;
            setText(v, text);
        } else {
            ParameterLookup lookup(initTimeValues_, name);
            if (!lookup.exists())
                return rezoza::ZUMO_STATUS_IllegalArgument;
            if (info->dataType == rezoza::ZUMO_PARAM_STRING) {
                setText(v, lookup.getTextRef());
            } else if (info->dataType == rezoza::ZUMO_PARAM_BOOL) {
                // As the component itself reads an init-time switch.
                bool b = false;
                lookup.getBool(b);
                v.intValue = b ? 1 : 0;
            } else {
                // All 64 bits, also above the signed maximum.
                uint64_t u = 0;
                lookup.getU64(u);
                v.intValue = static_cast<int64_t>(u);
            }
        }
        ++*count;
    }
    return rezoza::ZUMO_STATUS_OK;
}

rezoza::ZumoReturn_t ComponentRuntimeParameters::setParameters(uint32_t count, rezoza::ZumoParameterValue_t* values,
                                                               rezoza::ZumoFactoryErrorMessage_t* error)
{
    if (values == nullptr || error == nullptr)
        return rezoza::ZUMO_STATUS_IllegalArgument;
    for (uint32_t i = 0; i < count; ++i) {
        const rezoza::ZumoParameterValue_t& v = values[i];
        const rezoza::ZumoParameterInfo_t* info = findListed(v.parameterID);
        if (info == nullptr) {
            fillParameterError(*error, PARAMETER_UNKNOWN_ID, v.parameterID, "unknown parameter ID", 2);
            return rezoza::ZUMO_STATUS_IllegalArgument;
        }
        if (info->isRunTime == 0) {
            fillParameterError(*error, PARAMETER_NOT_SETTABLE, v.parameterID, "cannot set init-time parameter", 2);
            return rezoza::ZUMO_STATUS_IllegalArgument;
        }
        if (!checkParameterValue(*info, v, *error))
            return rezoza::ZUMO_STATUS_IllegalArgument;
        const std::string text(v.stringValue, strnlen(v.stringValue, sizeof v.stringValue));
        if (!setParameter(nameOf(*info), v.intValue, text)) {
            fillParameterError(*error, PARAMETER_NOT_SETTABLE, v.parameterID, "error while setting parameter", 2);
            return rezoza::ZUMO_STATUS_IllegalArgument;
        }
    }
    return rezoza::ZUMO_STATUS_OK;
}

} // namespace mn
