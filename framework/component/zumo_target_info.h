// The one description of a hand-written component type: names, classification and parameters,
// from which its target record, parameter records and factory entries are built on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "framework/records/kept_parameter_info.h"
#include "framework/records/zumo_types.h"
#include "framework/component/component_factory.h"

// One parameter as a description keeps it: the texts only as long as they are, and the tag its
// delegates tell it by (all ones: none).
struct DescribedParameter
{
    rezoza::KeptParameterInfo info;
    int64_t userTag;
};

class BasicTargetInfo
{
public:
    BasicTargetInfo() = default;
    virtual ~BasicTargetInfo() = default;
    BasicTargetInfo(const BasicTargetInfo&) = delete;
    BasicTargetInfo& operator=(const BasicTargetInfo&) = delete;

    // Sets the names and classification and adds the parameters; run once, on the first query.
    virtual void describe() = 0;

    void setCluster(const char* targetName, const char* description, const char* instanceName);
    void setCore(const char* targetName, const char* description, const char* instanceName);
    void setPeripheral(const char* targetName, const char* description, const char* instanceName);

    static const int64_t kNoTag = -1;
    void addStringParameter(const char* name, const char* defaultString, bool isRunTime, const char* description,
                            int64_t userTag = kNoTag);
    void addIntParameter(const char* name, int64_t minValue, int64_t maxValue, int64_t defaultValue, bool isRunTime,
                         const char* description, int64_t userTag = kNoTag);
    void addBoolParameter(const char* name, bool defaultValue, bool isRunTime, const char* description,
                          int64_t userTag = kNoTag);
    // nameFormat and descriptionFormat take the element index as their one integer argument.
    void addStringParameterArray(uint32_t count, const char* nameFormat, const char* defaultString, bool isRunTime,
                                 const char* descriptionFormat, int64_t firstTag = kNoTag);
    void addIntParameterArray(uint32_t count, const char* nameFormat, int64_t minValue, int64_t maxValue,
                              int64_t defaultValue, bool isRunTime, const char* descriptionFormat,
                              int64_t firstTag = kNoTag);
    void addBoolParameterArray(uint32_t count, const char* nameFormat, bool defaultValue, bool isRunTime,
                               const char* descriptionFormat, int64_t firstTag = kNoTag);

    // The parameter added last, for a describe() whose record differs from what the add
    // functions make (a range, a default text on a number; texts up to 1023 characters); fatal
    // when none was added.
    rezoza::KeptParameterInfo& lastParameter();

    void ensureDescribed();
    uint32_t getParameterCount();
    const rezoza::ZumoTargetInfo_t* getZumoTargetInfo();
    // count + 1 records, the last one empty; ids are positions.
    const rezoza::ZumoParameterInfo_t* getParameterInfos();
    // The same with prefix before every name (cut to 1023 characters); the caller owns the array.
    std::unique_ptr<rezoza::ZumoParameterInfo_t[]> getPrefixedParameterInfos(const std::string& prefix);
    const mn::FactoryEntry* getFactoryEntry();
    // A new entry for the core instance "cpu<index>"; kept by the description.
    const mn::FactoryEntry* getCoreFactoryEntry(uint32_t index);
    // Every parameter in the description-file form; does not run describe.
    std::string dumpParameters() const;
    [[noreturn]] static void fatalError(const char* text);

    const std::vector<DescribedParameter>& parameters() const { return parameters_; }
    const std::string& targetName() const { return targetName_; }
    const std::string& instanceName() const { return instanceName_; }
    const std::string& componentType() const { return componentType_; }
    bool executesSoftware() const { return executesSoftware_; }

private:
    void set(const char* targetName, const char* description, const char* instanceName, const char* type,
             bool executesSoftware);
    void addParameter(const char* name, uint32_t dataType, const char* description, bool isRunTime, int64_t minValue,
                      int64_t maxValue, int64_t defaultValue, const char* defaultString, int64_t userTag);
    rezoza::ZumoTargetInfo_t makeTargetInfo(const std::string& instanceName);
    void fillParameterInfos(rezoza::ZumoParameterInfo_t* out) const;

    std::string targetName_;
    std::string instanceName_;
    std::string description_;
    std::string componentType_;
    bool executesSoftware_ = false;
    std::vector<DescribedParameter> parameters_;
    bool described_ = false;
    std::unique_ptr<rezoza::ZumoTargetInfo_t> targetInfo_;
    std::unique_ptr<rezoza::ZumoParameterInfo_t[]> parameterInfos_;
    mn::FactoryEntry ownEntry_;
    // Deques: entries handed out keep their addresses when more are added.
    std::deque<rezoza::ZumoTargetInfo_t> coreTargetInfos_;
    std::deque<mn::FactoryEntry> coreEntries_;
};
