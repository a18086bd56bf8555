#ifndef FRAMEWORK_RECORDS_KEPT_PARAMETER_INFO_H
#define FRAMEWORK_RECORDS_KEPT_PARAMETER_INFO_H

// A parameter description as it is kept for a component's life: the texts only as long as they
// are, the fixed 3 KB record made again when a caller asks for it.

#include "framework/records/zumo_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rezoza {

struct KeptParameterInfo {
    uint32_t id = 0;
    uint32_t dataType = 0; // ZumoParameterType_t
    uint32_t isRunTime = 0;
    int64_t minValue = 0;
    int64_t maxValue = 0;
    int64_t defaultValue = 0;
    // Each up to its field's first zero byte, a whole field when it has none.
    std::string name;
    std::string description;
    std::string defaultString;

    KeptParameterInfo() = default;
    // Implicit: a record goes where its kept form is stored.
    KeptParameterInfo(const ZumoParameterInfo_t& info);

    // The fixed record: each text, then zeros to its field's end.
    ZumoParameterInfo_t record() const;
    void fill(ZumoParameterInfo_t& out) const;
};

// A fixed-size text field up to its first zero byte, the whole field when it has none.
std::string fieldText(const char* field, size_t size);

std::vector<ZumoParameterInfo_t> fixedRecords(const std::vector<KeptParameterInfo>& kept);

} // namespace rezoza

#endif
