#include "debug/vantor/vantor_selection.h"

#include "debug/vantor/u64json_text.h"
#include "debug/vantor/vantor_text.h"

#include <cstdio>
#include <cstdlib>

namespace vantor {
namespace r0main {

namespace {

const char* const kHelpText =
    "Syntax to select instances:\n"
    "  - <name>         Select instance by name. Name may contain wildacrd patterns like "
    "'component.*.cluster?.cpu[0-3]'.\n"
    "  - <NUMERIC_ID>   Select instance by numeric instance id (0 for the global instance, 100 or 0x64 for "
    "instance id 100).\n"
    "  - \"core\"       Select first core (the first component instance which has property executesSoftware=1).\n"
    "  - \"cores\"      Select all cores (all component instances which have property executesSoftware=1).\n"
    "  - \"components\" All component instances (component.*).\n"
    "  - \"all\"        Select all instances (*).\n"
    "  - \"help\"       Print this help message and a list of all instances.\n"
    "\n";

// The whole word as an unsigned number, as strtoull with base 0 reads it.
bool readNumber(const std::string& word, uint64_t& out) {
    if (word.empty()) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(word.c_str(), &end, 0);
    if (end != word.c_str() + word.size()) return false;
    out = v;
    return true;
}

}  // namespace

bool InstanceInfo::isCore() const {
    return startsWith(instName, "component.") && getPropertyBool("executesSoftware", false);
}

VantorValue InstanceInfo::getProperty(const std::string& name, const VantorValue& defaultValue) const {
    auto it = properties.find(name);
    return it == properties.end() ? defaultValue : it->second;
}

bool InstanceInfo::getPropertyBool(const std::string& name, bool defaultValue) const {
    auto it = properties.find(name);
    return it == properties.end() ? defaultValue : it->second.getAsBool(false);
}

bool InstanceInfo::matchesSelector(const std::string& word, bool& firstCoreTaken) const {
    uint64_t id = 0;
    if (readNumber(word, id)) return id == instId;
    if (word == "all") return true;
    if (word == "components") return startsWith(instName, "component.");
    if (word == "cores") return isCore();
    if (word == "core") {
        if (!isCore() || firstCoreTaken) return false;
        firstCoreTaken = true;
        return true;
    }
    return wildcardMatch(word, instName);
}

bool InstanceInfo::matchesSelector(const std::string& word) const {
    bool firstCoreTaken = false;
    return matchesSelector(word, firstCoreTaken);
}

std::string InstanceInfo::toString(bool withId, bool withProperties) const {
    std::string text;
    if (withId) {
        char id[32];
        std::snprintf(id, sizeof id, "%5llu ", (unsigned long long)instId);
        text = id;
    }
    text += instName;
    if (isCore()) text += " (core)";
    if (withProperties) text += " " + valueMapToText(properties);
    return text;
}

std::vector<InstanceInfo> selectInstances(const std::vector<InstanceInfo>& instances, const std::string& selector) {
    if (selector == "help") {
        std::string text = kHelpText;
        text += "List of instances (" + std::to_string(instances.size()) + " instances total):\n";
        for (const InstanceInfo& i : instances) text += i.toString(true, false) + "\n";
        throw VantorErrorExceptionString(E_help_message, text, "");
    }
    std::vector<InstanceInfo> result;
    std::vector<const InstanceInfo*> remaining;
    for (const InstanceInfo& i : instances) remaining.push_back(&i);
    bool firstCoreTaken = false;
    for (const std::string& part : splitString(selector, ',', 0, true, false)) {
        std::vector<const InstanceInfo*> left;
        for (const InstanceInfo* i : remaining) {
            if (i->matchesSelector(part, firstCoreTaken))
                result.push_back(*i);
            else
                left.push_back(i);
        }
        remaining.swap(left);
    }
    return result;
}

const CanonicalMemorySpace canonicalMemorySpaceTable[] = {
    {"SecureMonitor", 0x1000},
    {"Secure", 0x1000},
    {"Guest", 0x1001},
    {"Normal", 0x1001},
    {"NSHyp", 0x1002},
    {"Memory", 0x1003},
    {"HypApp", 0x1004},
    {"Host", 0x1005},
    {"Current", 0x10FF},
    {"IPA", 0x1100},
    {"PhysicalMemorySecure", 0x1200},
    {"PhysicalMemoryNonSecure", 0x1201},
    {"PhysicalMemory", 0x1202},
    {"PhysicalMemoryRoot", 0x1203},
    {"PhysicalMemoryRealm", 0x1204},
    {nullptr, 0},
};

uint64_t canonicalMemorySpaceNumber(const std::string& name) {
    for (const CanonicalMemorySpace* row = canonicalMemorySpaceTable; row->name; ++row)
        if (name == row->name) return row->number;
    return ~uint64_t(0);
}

std::string valueToText(const VantorValue& value) {
    VantorU64JsonWriter w;
    w.putValue(value);
    return u64JsonToString(w.data(), w.size(), Indented);
}

std::string valueMapToText(const VantorValueMap& values) {
    std::string text = "{";
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it != values.begin()) text += ", ";
        text += it->first + ": " + valueToText(it->second);
    }
    return text + "}";
}

std::ostream& operator<<(std::ostream& os, const VantorValue& value) { return os << valueToText(value); }

std::ostream& operator<<(std::ostream& os, const VantorValueMap& values) { return os << valueMapToText(values); }

}  // namespace r0main
}  // namespace vantor
