/*
 * Builds the property table and the property map of a component type on first request and keeps
 * both in caches keyed by the description's address. The map is made from the table, and each
 * cache has its own mutex.
 */
#include "gen/platform/component_description.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

// Descriptions must keep their address, since a copy would get a table of its own.
const mn::MandrelProperty* componentProperties(const ComponentDescription& d)
{
    static std::mutex mutex;
    // Never deleted, so the returned pointers stay valid even during static destruction.
    static auto* tables = new std::map<const ComponentDescription*, std::vector<mn::MandrelProperty>>();
    std::lock_guard<std::mutex> lock(mutex);
    // Map entries don't move when others are added, so earlier results stay valid.
    std::vector<mn::MandrelProperty>& t = (*tables)[&d];
    if (t.empty()) {
        t = {
            {"component_name", d.name, 0},
            {"component_type", d.componentType, 0},
            {"debugger_name", "", 0},
            {"debugger_start_command", "", 0},
            {"default_view", "auto", 0},
            {"deprecated", "0", 0},
            {"description", d.description, 0},
            {"documentation_file", "", 0},
            {"dso_safe", "1", 0},
            {"executes_software", "0", 0},
            {"expose_extern_sub_component_zumo", "1", 0},
            {"factory_namespace", "", 0},
            {"has_zumo", "1", 0},
            {"has_implicit_clk_in", "1", 0},
            {"hidden", "0", 0},
            {"hwversion", "", 0},
            {"icon_file", "", 0},
            {"ip_provider", "", 0},
            {"is_single_stepped", "0", 0},
            {"loadfile_extension", "", 0},
            {"modelquality", "", 0},
            {"package", "", 0},
            {"resources_are_public", "0", 0},
            {"small_icon_file", "", 0},
            {"variant", "", 0},
            {"version", d.version, 0},
            {nullptr, nullptr, 0},
        };
    }
    return t.data();
}

std::shared_ptr<const mn::PropertyMap> componentPropertyMap(const ComponentDescription& d)
{
    static std::mutex mutex;
    static auto* maps = new std::map<const ComponentDescription*, std::shared_ptr<const mn::PropertyMap>>();
    // Fetched before this function takes its lock, so the two mutexes are never held together.
    const mn::MandrelProperty* table = componentProperties(d);
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<const mn::PropertyMap>& m = (*maps)[&d];
    if (!m)
        m = mn::makePropertyMap(table);
    return m;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
