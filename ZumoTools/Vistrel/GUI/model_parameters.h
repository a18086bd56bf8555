// The parameters of one instance (or of all instances, combined for an instantiation): the
// model's description records and the value records the debugger hands to the model. Values
// come in as text from the command line, parameter files and sessions.
#pragma once

#include "framework/records/zumo_types.h"

#include <map>
#include <string>
#include <vector>

class QoParameter;
class QoParameterRoot;

class ModelParameters
{
public:
    ModelParameters(const std::vector<rezoza::ZumoParameterInfo_t>& infos, const std::string& prefix);
    // Blank records of that size, filled in by the maker.
    ModelParameters(size_t count, const std::string& prefix);
    virtual ~ModelParameters();
    ModelParameters(const ModelParameters&) = delete;
    ModelParameters& operator=(const ModelParameters&) = delete;

    size_t Count() const { return count; }
    const std::string& Prefix() const { return prefix; }
    // The exact name first, then a name that ends in "." and the given name; -1 when none.
    // Throws std::invalid_argument for a null name.
    long GetParameterIndex(const char* name) const;
    // true when the value of an init-time parameter changed. Throws std::runtime_error for an
    // unknown name and for a string of 1024 characters or more, which does not fit its record.
    bool SetParameterValue(const char* name, const char* value);
    bool SetParameterValue(size_t index, const char* value);
    rezoza::ZumoParameterInfo_t* GetParameterInfo(size_t index) const;
    rezoza::ZumoParameterValue_t* GetParameterValue(size_t index) const;
    // The value records with the closing entry of id 0xFFFFFFFF; null without parameters.
    rezoza::ZumoParameterValue_t* Values() const { return values; }
    void ResetValuesToDefaults();
    // Errors go to errors as "Error: TEXT\n" lines; true when some init-time value changed.
    bool ApplyParameterMap(const std::map<std::string, std::string>& map, std::string& errors);
    void PrintParameters(bool withValues) const;
    // One node per parameter under parent; init-time parameters read-only when asked.
    void BuildParameterNodes(QoParameter* parent, bool readOnlyInitTime) const;
    // Takes the values of the root's nodes named like the parameters; true when some
    // init-time value changed.
    bool ApplyParameterTree(QoParameterRoot* root);

private:
    size_t count;
    std::string prefix;
    rezoza::ZumoParameterInfo_t* infos = nullptr;
    rezoza::ZumoParameterValue_t* values = nullptr;
};
