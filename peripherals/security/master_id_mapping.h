// The master-ID to NSAID table of the address space controller, built from its id_mapping text:
// entries "<master ID>:<NSAID>" separated by commas, both signed decimal numbers with blanks
// allowed around them; an entry of one number maps it to itself, a later entry for the same
// master ID wins. An entry that is not of this form is reported and left out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mn {
class Component;
}

// The entries of an id_mapping text in text order, and the malformed ones.
struct IdMappingEntries
{
    std::vector<std::pair<int32_t, int32_t>> pairs;
    std::vector<std::string> malformed;
};
IdMappingEntries parseIdMapping(const std::string& text);

class GatekMasterIdMapping
{
public:
    // name: the controller's hierarchical name; owner: whose message output reports.
    GatekMasterIdMapping(const std::string& name, mn::Component* owner) : name_(name), owner_(owner) {}

    // Adds the text's entries to the table (earlier ones stay unless given again).
    void parse(const std::string& text);
    // The NSAID of a master ID; 0 with a warning, every time, for one the table lacks.
    int32_t lookup(int32_t masterId);
    // "INFO: <name> mapping of MasterID to NSAID", then one tab-separated line per entry.
    std::string tableText() const;

    const std::map<int32_t, int32_t>& table() const { return table_; }

private:
    void warn(const std::string& text);

    std::string name_;
    mn::Component* owner_;
    std::map<int32_t, int32_t> table_;
};
