// A parameter filter filled from its generated table: what the composite shows, hides or binds
// of one sub-instance's parameters.
#pragma once

#include "framework/params/parameter_filter.h"
#include "gen/platform/component_description.h"

namespace Dorn_Kestr_Plxv8R_NMS {

class GeneratedParameterFilter : public mn::ParameterFilter
{
public:
    // Stores the rows in order; a key given twice keeps its last record.
    explicit GeneratedParameterFilter(const FilterTable& table);
    const FilterTable& table() const { return *table_; }

private:
    const FilterTable* table_;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
