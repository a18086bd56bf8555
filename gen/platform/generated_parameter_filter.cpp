#include "gen/platform/generated_parameter_filter.h"

namespace Dorn_Kestr_Plxv8R_NMS {

GeneratedParameterFilter::GeneratedParameterFilter(const FilterTable& table) : table_(&table)
{
    for (uint32_t i = 0; i < table.count; ++i)
        overrides_[table.rows[i].name] = makeParameterInfo(table.rows[i]);
}

} // namespace Dorn_Kestr_Plxv8R_NMS
