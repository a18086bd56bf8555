/*
 * Keeps description records and value records in two parallel arrays and turns text into typed
 * values. Record i of one array belongs to record i of the other, and the value array has one more
 * entry that ends the list. ResetValuesToDefaults() has to run once the descriptions are filled
 * in, because it gives the value records their id and type, and SetParameterValue() parses by that
 * type. Maps and parameter trees are both applied through SetParameterValue(), while
 * BuildParameterNodes() goes the other way, from records to tree nodes.
 */
#include "ZumoTools/Vistrel/GUI/model_parameters.h"

#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

using namespace rezoza;

namespace {

constexpr uint32_t kEndOfList = 0xFFFFFFFFu;

// The dot before the name is required so that only whole name parts match. For "top.cpu.enable"
// and "enable", f is 14 and n is 6, and the character at index 7 is the dot; "reenable" does not
// match. Testing f > n first keeps f - n - 1 from wrapping below zero.
bool endsWithDotted(const char* full, const char* name)
{
    const size_t f = std::strlen(full);
    const size_t n = std::strlen(name);
    return f > n && std::strcmp(full + f - n, name) == 0 && full[f - n - 1] == '.';
}

} // namespace

// With n of 0 both arrays stay null, which is why other methods test the pointers or loop over
// count before they touch a record.
ModelParameters::ModelParameters(size_t n, const std::string& p) : count(n), prefix(p)
{
    if (count == 0)
        return;
    infos = new ZumoParameterInfo_t[count];
    // One record more than there are parameters: values[count] keeps the end id, so a reader of
    // Values() can stop without knowing the count.
    values = new ZumoParameterValue_t[count + 1];
    for (size_t i = 0; i <= count; ++i) {
        std::memset(&values[i], 0, sizeof values[i]);
        values[i].parameterID = kEndOfList;
    }
}

// Copies only the descriptions. The value records still carry the end id and type 0 afterwards, so
// a list read from Values() looks empty until ResetValuesToDefaults() is called.
ModelParameters::ModelParameters(const std::vector<ZumoParameterInfo_t>& list, const std::string& p)
    : ModelParameters(list.size(), p)
{
    for (size_t i = 0; i < count; ++i)
        infos[i] = list[i];
}

ModelParameters::~ModelParameters()
{
    delete[] infos;
    delete[] values;
}

long ModelParameters::GetParameterIndex(const char* name) const
{
    if (!name)
        throw std::invalid_argument("ModelParameters::GetParameterIndex(): 'name' must not be 0.");
    // The exact names get a pass of their own, so that an exact match late in the list wins over a
    // dotted match before it. In the second pass the first record in list order wins when several
    // names end alike.
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(infos[i].name, name) == 0)
            return static_cast<long>(i);
    for (size_t i = 0; i < count; ++i)
        if (endsWithDotted(infos[i].name, name))
            return static_cast<long>(i);
    return -1;
}

bool ModelParameters::SetParameterValue(const char* name, const char* value)
{
    if (!name)
        throw std::invalid_argument("ModelParameters::SetParameterValue(): 'name' must not be 0.");
    if (!value)
        throw std::invalid_argument("ModelParameters::SetParameterValue(): 'value' must not be 0.");
    long index = GetParameterIndex(name);
    if (index < 0)
        index = GetParameterIndex((prefix + "." + name).c_str());
    if (index < 0)
        throw std::runtime_error(std::string("Parameter of name \"") + name + "\" not found.");
    return SetParameterValue(static_cast<size_t>(index), value);
}

bool ModelParameters::SetParameterValue(size_t index, const char* value)
{
    if (!value)
        throw std::invalid_argument("ModelParameters::SetParameterValue(): 'value' must not be 0.");
    if (index >= count)
        throw std::out_of_range("ModelParameters::SetParameterValue(): 'index' out of range.");
    if (!values)
        throw std::runtime_error("ModelParameters::SetParameterValue(): no parameters exist.");
    ZumoParameterValue_t& v = values[index];
    bool changed = false;
    // The type comes from the value record, not from the description. A record whose type is none
    // of these three is left as it is and reported as unchanged.
    switch (v.dataType) {
    case ZUMO_PARAM_STRING: {
        // A text that does not fit its record with the terminating zero would reach the model
        // cut short: refuse it instead.
        const size_t length = std::strlen(value);
        if (length >= sizeof v.stringValue)
            throw std::runtime_error(std::string("value of parameter \"") + infos[index].name + "\" is "
                                     + std::to_string(length) + " characters long; at most "
                                     + std::to_string(sizeof v.stringValue - 1) + " fit");
        if (std::strcmp(v.stringValue, value) != 0) {
            // Clearing the whole field first supplies the terminating zero, which memcpy() does
            // not copy here, and removes the tail of a longer old text, as when "abc" replaces
            // "abcdef".
            std::memset(v.stringValue, 0, sizeof v.stringValue);
            std::memcpy(v.stringValue, value, length);
            changed = true;
        }
        break;
    }
    case ZUMO_PARAM_INT: {
        char* end = nullptr;
        const int64_t number = QoStrToS64(value, &end);
        // A text that is no number would leave the parameter as it was without a word.
        if (!end || *end != '\0' || end == value)
            throw std::runtime_error(std::string("parameter \"") + infos[index].name + "\" needs a number, got '" +
                                     value + "'");
        if (number != v.intValue) {
            v.intValue = number;
            changed = true;
        }
        break;
    }
    case ZUMO_PARAM_BOOL: {
        // Stays -1 unless one of the six spellings matches exactly, so "True" or "yes" is refused.
        // Booleans share intValue with the numbers and are stored as 1 or 0.
        int meaning = -1;
        for (const char* t : {"true", "TRUE", "1"})
            if (std::strcmp(value, t) == 0)
                meaning = 1;
        for (const char* f : {"false", "FALSE", "0"})
            if (std::strcmp(value, f) == 0)
                meaning = 0;
        if (meaning < 0)
            throw std::runtime_error(std::string("parameter \"") + infos[index].name +
                                     "\" needs true or false (or 1 or 0), got '" + value + "'");
        if (meaning != v.intValue) {
            v.intValue = meaning;
            changed = true;
        }
        break;
    }
    default:
        break;
    }
    // A run-time parameter is stored just the same but yields false; the result speaks only of
    // init-time parameters, not of whether anything was written.
    return changed && infos[index].isRunTime == 0;
}

// The pointer leads into this object's own array: it is valid as long as the object lives and must
// not be deleted by the caller.
ZumoParameterInfo_t* ModelParameters::GetParameterInfo(size_t index) const
{
    return infos && index < count ? &infos[index] : nullptr;
}

// An index equal to count gives null, although the closing record exists there; that one is
// reached through Values() only.
ZumoParameterValue_t* ModelParameters::GetParameterValue(size_t index) const
{
    return values && index < count ? &values[index] : nullptr;
}

// Overwrites whatever was set before. The loop stops before values[count], so the closing entry
// keeps its end id.
void ModelParameters::ResetValuesToDefaults()
{
    for (size_t i = 0; i < count; ++i) {
        values[i].parameterID = infos[i].id;
        values[i].dataType = infos[i].dataType;
        values[i].intValue = infos[i].defaultValue;
        std::memcpy(values[i].stringValue, infos[i].defaultString, sizeof values[i].stringValue);
        // The copy fills the whole field, so a default without a terminating zero would let later
        // strcmp() and printf() calls run past its end.
        values[i].stringValue[sizeof values[i].stringValue - 1] = '\0';
    }
}

// A bad entry adds its line to errors and the loop goes on, so the remaining entries still take
// effect. Text already in errors is kept.
bool ModelParameters::ApplyParameterMap(const std::map<std::string, std::string>& map, std::string& errors)
{
    bool any = false;
    for (const auto& entry : map) {
        try {
            // The call stands left of the || on purpose: with any in front, the first init-time
            // change would keep all later entries from being set.
            any = SetParameterValue(entry.first.c_str(), entry.second.c_str()) || any;
        } catch (const std::runtime_error& e) {
            errors += std::string("Error: ") + e.what() + "\n";
        } catch (const std::out_of_range& e) {
            errors += std::string("Error: ") + e.what() + "\n";
        }
    }
    return any;
}

void ModelParameters::PrintParameters(bool withValues) const
{
    static const char* const types[] = {"(invalid)", "string", "bool", "int"};
    for (size_t i = 0; i < count; ++i) {
        const ZumoParameterInfo_t& info = infos[i];
        const char* type = info.dataType < 4 ? types[info.dataType] : "(error)";
        const char* time = info.isRunTime ? "run-time " : "init-time";
        // The format follows the type of the record that is printed, so values that have not been
        // reset to their defaults yet are shown as plain strings, whatever the type column says.
        const uint32_t dataType = withValues ? values[i].dataType : info.dataType;
        const int64_t number = withValues ? values[i].intValue : info.defaultValue;
        const char* string = withValues ? values[i].stringValue : info.defaultString;
        char buffer[32];
        const char* text = string;
        if (dataType == ZUMO_PARAM_BOOL) {
            text = number ? "1" : "0";
        } else if (dataType == ZUMO_PARAM_INT) {
            std::snprintf(buffer, sizeof buffer, "%d", static_cast<int32_t>(number));
            text = buffer;
        }
        if (withValues)
            std::printf("    %-42s (%-6s, %s) value = '%s'\n", info.name, type, time, text);
        else
            std::printf("%-42s (%-6s, %s) default = '%s'\n", info.name, type, time, text);
    }
}

// Each node is created with the default and gets SetValue() only where the current value differs,
// so the tree can tell a default from a value that departs from it.
void ModelParameters::BuildParameterNodes(QoParameter* parent, bool readOnlyInitTime) const
{
    for (size_t i = 0; infos && i < count; ++i) {
        const ZumoParameterInfo_t& info = infos[i];
        const ZumoParameterValue_t& value = values[i];
        QoParameter* node = nullptr;
        if (info.dataType == ZUMO_PARAM_BOOL) {
            node = new QoParameterBool(info.name, parent, info.name, info.defaultValue ? "1" : "0", info.description);
            if (value.intValue != info.defaultValue)
                node->SetValue(value.intValue ? "1" : "0");
        } else if (info.dataType == ZUMO_PARAM_INT) {
            node = new QoParameterInt(info.name, parent, info.name, static_cast<uint64_t>(info.defaultValue),
                                      info.description);
            // Written as unsigned to agree with the default passed above: a value of -1 becomes
            // "18446744073709551615".
            if (value.intValue != info.defaultValue)
                node->SetValue(std::to_string(static_cast<unsigned long long>(value.intValue)));
        } else {
            // This one name is treated as a file path; other strings get a plain text node.
            const bool file = std::strcmp(info.name, "application_pathname") == 0;
            node = new QoParameterString(info.name, parent, info.name, info.defaultString, info.description,
                                         file ? QoParameter::File : QoParameter::String);
            if (std::strcmp(value.stringValue, info.defaultString) != 0)
                node->SetValue(value.stringValue);
        }
        node->SetRunTime(info.isRunTime != 0);
        // Locking comes last, after the current value has been put into the node.
        if (readOnlyInitTime && !info.isRunTime)
            node->SetReadOnly(true);
    }
}

// Parameters without a node in the registry keep their value. Unlike ApplyParameterMap(), nothing
// is caught here: a text that SetParameterValue() refuses ends the loop with an exception, and the
// parameters before it have already been set.
bool ModelParameters::ApplyParameterTree(QoParameterRoot* root)
{
    if (!root || !infos || !values)
        return false;
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        auto found = root->registry.find(infos[i].name);
        // Sets by index, so a dotted match cannot lead the value to another parameter.
        if (found != root->registry.end())
            any = SetParameterValue(i, found->second->value.c_str()) || any;
    }
    return any;
}
