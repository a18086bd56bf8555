// The adapter's parameter operations: its tables (descriptions, access records, id map), the
// read-only value store of hand-written components, and listing, reading and checked writing.
#include "debug/zumo/zumo_base.h"

#include <cstdio>
#include <cstring>

#include "framework/component/component_factory.h"
#include "framework/params/parameter_check.h"

namespace mn {

using namespace rezoza;

// The values a hand-written component was configured with; it refuses every write.
class ZumoBase::ParameterValueStore
{
public:
    std::map<uint32_t, int64_t> numbers;
    std::map<uint32_t, std::string> texts;

    static AccessFuncResult readInt(void* context, uint32_t id, void* value, const ZumoParameterAccess*)
    {
        auto& m = static_cast<ParameterValueStore*>(context)->numbers;
        auto it = m.find(id);
        if (it == m.end())
            return 1;
        *static_cast<int64_t*>(value) = it->second;
        return 0;
    }
    static AccessFuncResult readString(void* context, uint32_t id, void* value, const ZumoParameterAccess*)
    {
        auto& m = static_cast<ParameterValueStore*>(context)->texts;
        auto it = m.find(id);
        if (it == m.end())
            return 1;
        *static_cast<std::string*>(value) = it->second;
        return 0;
    }
    static AccessFuncResult refuseWrite(void*, uint32_t, void*, const ZumoParameterAccess*) { return 3; }
};

void ZumoBase::setTargetInfo(const FactoryEntry& entry, const Params& initParameters)
{
    auto store = std::make_shared<ParameterValueStore>();
    const uint32_t n = entry.parameterInfos ? entry.parameterCount : 0;
    std::vector<ZumoParameterAccess> records(n);
    for (uint32_t i = 0; i < n; ++i) {
        const ZumoParameterInfo_t& d = entry.parameterInfos[i];
        ZumoParameterAccess& r = records[i];
        r.readInt = {store.get(), &ParameterValueStore::readInt};
        r.readString = {store.get(), &ParameterValueStore::readString};
        r.writeInt = {store.get(), &ParameterValueStore::refuseWrite};
        r.writeString = {store.get(), &ParameterValueStore::refuseWrite};
        r.id = static_cast<int32_t>(d.id);
        const std::string name(d.name, strnlen(d.name, sizeof d.name));
        if (d.dataType == ZUMO_PARAM_STRING) {
            const std::string dflt(d.defaultString, strnlen(d.defaultString, sizeof d.defaultString));
            store->texts.emplace(d.id, getParameterText(initParameters, name, dflt));
        } else if (d.dataType == ZUMO_PARAM_BOOL || d.dataType == ZUMO_PARAM_INT) {
            int64_t value = d.defaultValue;
            ParameterLookup(initParameters, name).getS64(value);
            store->numbers.emplace(d.id, value);
        }
    }
    paramStore_ = store;
    registerParameters(records.data(), n, entry.parameterInfos, n);
}

void ZumoBase::addComponentTables(const RegisterTableEntry* registers, uint32_t registerCount,
                                  const RegisterAccessFunctions* registerAccess,
                                  const ZumoParameterAccess* parameterAccess, uint32_t parameterAccessCount,
                                  const ZumoParameterInfo_t* parameterInfos, uint32_t parameterInfoCount)
{
    pcMemSpaceIndex_ = -1;
    if (tablesBuilt_)
        return;
    tablesBuilt_ = true;
    features_.nrMemSpaces = static_cast<uint32_t>(memorySpaces_.size());
    // The tables are built once: room for exactly their rows.
    if (registers) {
        registers_.reserve(registers_.size() + registerCount);
        regInfos_.reserve(regInfos_.size() + registerCount);
    }
    size_t nextAccess = 0;
    for (uint32_t i = 0; registers && i < registerCount; ++i) {
        RegisterAccessFunctions f;
        if (registers[i].hasAccessFunctions && registerAccess)
            f = registerAccess[nextAccess++];
        AddRegister(registers[i], f);
        if (registers[i].name && std::strcmp(registers[i].name, "PC_MEMSPACE") == 0)
            pcMemSpaceIndex_ = static_cast<int32_t>(i);
    }
    registerParameters(parameterAccess, parameterAccessCount, parameterInfos, parameterInfoCount);
}

void ZumoBase::registerParameters(const ZumoParameterAccess* records, uint32_t recordCount,
                                  const ZumoParameterInfo_t* descriptions, uint32_t descriptionCount)
{
    if (records)
        paramAccess_.reserve(paramAccess_.size() + recordCount);
    if (descriptions)
        paramInfos_.reserve(paramInfos_.size() + descriptionCount);
    for (uint32_t i = 0; records && i < recordCount; ++i) {
        paramIdMap_[static_cast<uint32_t>(records[i].id)] = paramAccess_.size();
        paramAccess_.push_back(records[i]);
    }
    if (descriptions)
        paramInfos_.insert(paramInfos_.end(), descriptions, descriptions + descriptionCount);
}

ZumoReturn_t ZumoBase::ZumoGetParameters(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                         ZumoParameterInfo_t* params)
{
    if (!actual || !params)
        return ZUMO_STATUS_IllegalArgument;
    ensureComponentTables();
    if (!zumoPort_.GetParameters.isUnbound())
        return zumoPort_.GetParameters(startIndex, desired, actual, params);
    if (paramInfos_.empty())
        return ZUMO_STATUS_CmdNotSupported;
    const uint64_t end = std::min<uint64_t>(paramInfos_.size(), uint64_t(startIndex) + desired);
    uint32_t copied = 0;
    for (uint64_t i = startIndex; i < end; ++i)
        paramInfos_[i].fill(params[copied++]);
    *actual = copied;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::ZumoGetParameterInfo(const char* parameterName, ZumoParameterInfo_t* param)
{
    if (!parameterName || !param)
        return ZUMO_STATUS_IllegalArgument;
    ensureComponentTables();
    if (!zumoPort_.GetParameterInfo.isUnbound())
        return zumoPort_.GetParameterInfo(parameterName, param);
    if (paramInfos_.empty())
        return ZUMO_STATUS_CmdNotSupported;
    for (const KeptParameterInfo& d : paramInfos_) {
        if (d.name == parameterName) {
            d.fill(*param);
            return ZUMO_STATUS_OK;
        }
    }
    return ZUMO_STATUS_GeneralError;
}

ZumoReturn_t ZumoBase::ZumoGetParameterValues(uint32_t parameterCount, uint32_t* actualRead,
                                              ZumoParameterValue_t* values)
{
    if (!actualRead || !values)
        return ZUMO_STATUS_IllegalArgument;
    *actualRead = 0;
    ensureComponentTables();
    if (!zumoPort_.GetParameterValues.isUnbound())
        return zumoPort_.GetParameterValues(parameterCount, actualRead, values);
    for (uint32_t i = 0; i < parameterCount; ++i) {
        ZumoParameterValue_t& v = values[i];
        auto it = paramIdMap_.find(v.parameterID);
        if (it == paramIdMap_.end())
            return ZUMO_STATUS_GeneralError;
        const ZumoParameterAccess& r = paramAccess_[it->second];
        if (v.dataType == ZUMO_PARAM_STRING) {
            if (!r.readString.function)
                return ZUMO_STATUS_GeneralError;
            std::string text;
            if (AccessFuncResult res = r.readString.function(r.readString.context, v.parameterID, &text, &r))
                return AccessFuncResultToZumoStatus(res);
            copyZumoText(v.stringValue, sizeof v.stringValue, text.c_str());
        } else if (v.dataType == ZUMO_PARAM_BOOL || v.dataType == ZUMO_PARAM_INT) {
            if (!r.readInt.function)
                return ZUMO_STATUS_GeneralError;
            int64_t value = 0;
            if (AccessFuncResult res = r.readInt.function(r.readInt.context, v.parameterID, &value, &r))
                return AccessFuncResultToZumoStatus(res);
            v.intValue = value;
        } else {
            return ZUMO_STATUS_GeneralError;
        }
        ++*actualRead;
    }
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::ZumoSetParameters(uint32_t parameterCount, ZumoParameterValue_t* parameters,
                                         ZumoFactoryErrorMessage_t* error)
{
    if (!error)
        return ZUMO_STATUS_IllegalArgument;
    std::memset(error, 0, sizeof *error);
    error->erroneousParameterId = 0xFFFFFFFFu;
    if (parameterCount == 0)
        return ZUMO_STATUS_OK;
    if (!parameters) {
        error->errorCode = 11;
        copyZumoText(error->message, sizeof error->message, "Argument 'params' must not be NULL");
        return ZUMO_STATUS_IllegalArgument;
    }
    const ZumoReturn_t s = writeParameters(parameterCount, parameters, error);
    if (s == ZUMO_STATUS_OK)
        callbackObj_.refresh(8);
    return s;
}

ZumoReturn_t ZumoBase::writeParameters(uint32_t parameterCount, ZumoParameterValue_t* parameters,
                                       ZumoFactoryErrorMessage_t* error)
{
    ensureComponentTables();
    if (!zumoPort_.SetParameters.isUnbound())
        return zumoPort_.SetParameters(parameterCount, parameters, error);
    if (!parameters || !error)
        return ZUMO_STATUS_IllegalArgument;
    for (uint32_t i = 0; i < parameterCount; ++i) {
        ZumoParameterValue_t& v = parameters[i];
        auto it = paramIdMap_.find(v.parameterID);
        if (it == paramIdMap_.end()) {
            error->errorCode = 10;
            std::snprintf(error->message, sizeof error->message - 1,
                          "Invalid parameter ID %d (note that the parameter IDs reported by "
                          "ZumoFactory::GetParameters()                          can not be used for "
                          "Zumo::ZumoSetParameters(), instead the ones reported by Zumo::ZumoGetparameters()"
                          "                          of the same Zumo interface must be used)\n",
                          static_cast<int32_t>(v.parameterID));
            return ZUMO_STATUS_GeneralError;
        }
        // The same checks the component's own parameter port makes: no init-time parameter once
        // the component is built, the type of the description, texts that end, integers in range.
        for (const KeptParameterInfo& d : paramInfos_) {
            if (d.id != v.parameterID)
                continue;
            if (!d.isRunTime && !initTimeWritable_) {
                fillParameterError(*error, PARAMETER_NOT_SETTABLE, v.parameterID, "cannot set init-time parameter", 2);
                return ZUMO_STATUS_IllegalArgument;
            }
            if (!checkParameterValue(d.record(), v, *error))
                return ZUMO_STATUS_IllegalArgument;
            break;
        }
        const ZumoParameterAccess& r = paramAccess_[it->second];
        AccessFuncResult res;
        if (v.dataType == ZUMO_PARAM_STRING) {
            if (!r.writeString.function)
                return ZUMO_STATUS_GeneralError;
            std::string text(v.stringValue, strnlen(v.stringValue, sizeof v.stringValue));
            res = r.writeString.function(r.writeString.context, v.parameterID, &text, &r);
        } else if (v.dataType == ZUMO_PARAM_BOOL || v.dataType == ZUMO_PARAM_INT) {
            if (!r.writeInt.function)
                return ZUMO_STATUS_GeneralError;
            int64_t value = v.intValue;
            res = r.writeInt.function(r.writeInt.context, v.parameterID, &value, &r);
        } else {
            return ZUMO_STATUS_GeneralError;
        }
        if (res != 0)
            return AccessFuncResultToZumoStatus(res);
    }
    return ZUMO_STATUS_OK;
}

} // namespace mn
