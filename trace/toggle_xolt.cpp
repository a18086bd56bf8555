#include "trace/toggle_xolt.h"

#include <algorithm>
#include <cstring>

#include "framework/text/json_reader.h"
#include "framework/text/json_value.h"

using mn::JSONValue;

namespace {

const char* const kUnitPrefix = "ToggleXoltInterface";

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

const std::string& activeToken(const ToggleInterface::Profile& p)
{
    return p.enabled ? p.stopToken : p.startToken;
}

ToggleInterface::MatchMethod activeMethod(const ToggleInterface::Profile& p)
{
    return p.enabled ? p.stopMethod : p.startMethod;
}

} // namespace

// ---------------------------------------------------------------- profiles

void ToggleInterface::Profile::applyInitialState()
{
    if (!startToken.empty())
        setEnabled(false);
    else if (!stopToken.empty())
        setEnabled(true);
}

bool ToggleInterface::Profile::check(const std::string& line) const
{
    return matches(line, activeToken(*this), activeMethod(*this));
}

void ToggleInterface::Profile::setEnabled(bool on)
{
    if (on == enabled)
        return;
    enabled = on;
    for (ToggleXoltInterface* unit : units) {
        if (on)
            unit->enable();
        else
            unit->disable();
    }
}

void ToggleInterface::ToggleXoltVisitor::visit(const char* name, rezoza::CAInterface* entry)
{
    if (!name || !entry || std::strncmp(name, kUnitPrefix, std::strlen(kUnitPrefix)) != 0)
        return;
    rezoza::CAInterface* unit = entry->ObtainInterface(ToggleXoltInterface::IFNAME(), 0, nullptr);
    if (unit)
        units.push_back(static_cast<ToggleXoltInterface*>(unit));
}

// ---------------------------------------------------------------- configuration

void ToggleInterface::configure(const std::string& jsonText, mn::ComponentRegistry* registry)
{
    // A reset re-applies the configuration: the earlier profiles give their units back first,
    // so nothing is held or switched twice.
    for (Profile& p : profiles_)
        p.setEnabled(true);
    profiles_.clear();
    warnings_.str("");
    errors_.str("");

    if (!reportError(registry == nullptr, "Component registry is a nullptr")) {
        JSONValue value = parseJson(jsonText);
        parseTopLevel(value, registry);
        if (errors_.tellp() == 0)
            applyInitialStates();
        else
            profiles_.clear(); // nothing of a configuration with errors is in force
    }

    size_t longest = 0;
    for (const Profile& p : profiles_)
        longest = std::max({longest, p.startToken.size(), p.stopToken.size()});
    windowLimit_ = std::max(kLineWindow, 2 * longest + 1);
    beginLine();
}

JSONValue ToggleInterface::parseJson(const std::string& jsonText)
{
    std::istringstream in(jsonText);
    mn::JSONStreamReader reader(in);
    JSONValue value;
    if (!reader.read(value, false)) {
        errors_ << reader.errorText() << "\n";
        return JSONValue();
    }
    return value;
}

void ToggleInterface::parseTopLevel(const JSONValue& value, mn::ComponentRegistry* registry)
{
    if (value.isArray()) {
        for (size_t i = 0; i < value.arraySize(); ++i) {
            const JSONValue& element = value.at(i);
            if (element.isObject()) {
                parseProfile(element, registry, i);
                continue;
            }
            // Not a profile at all: an error like an unknown member, never a throw through the reset.
            errors_ << "At index: " << i << " of JSON. Expected an object, instead got type "
                    << JSONValue::typeName(element.kind()) << ".\n";
        }
    } else if (value.isObject()) {
        parseProfile(value, registry, 0);
    } else {
        warnings_ << "Top level of JSON parameter given does not start with either an array or object.\n";
    }
}

void ToggleInterface::parseProfile(const JSONValue& object, mn::ComponentRegistry* registry, size_t position)
{
    Profile profile;
    bool startSeen = false;
    bool stopSeen = false;
    // Members come in ascending byte order of their names.
    for (auto it = object.objectBegin(); it != object.objectEnd(); ++it) {
        const std::string& name = it->first;
        if (startsWith(name, startKey_))
            parseToken(startSeen, startKey_, name, it->second, profile.startToken, profile.startMethod);
        else if (startsWith(name, stopKey_))
            parseToken(stopSeen, stopKey_, name, it->second, profile.stopToken, profile.stopMethod);
        else if (name == "units")
            parseUnits(object, it->second, registry, profile);
        else if (name != "required")
            reportError(true, "Parameter " + name +
                                  " is not a valid parameter. Use the 'help' argument to see a list of valid parameters");
    }

    if (profile.units.empty())
        collectAllUnits(profile.units, registry);
    if (profile.startToken.empty() && profile.stopToken.empty()) {
        warnings_ << "At index: " << position
                  << " of JSON. An empty start token and empty stop token are not allowed at the same time.\n"
                  << "Skipping this profile.\n";
        return;
    }
    if (errors_.tellp() == 0)
        profiles_.push_back(std::move(profile));
}

void ToggleInterface::parseUnits(const JSONValue& object, const JSONValue& units, mn::ComponentRegistry* registry,
                                 Profile& profile)
{
    static const JSONValue::ArrayVector kDefault(1, JSONValue(""));
    const JSONValue::ArrayVector& names = readArray("units", units, kDefault);

    bool requiredRead = false;
    bool required = true;
    for (const JSONValue& element : names) {
        std::string name = readString("units", element, "");
        if (name.empty())
            continue;
        // Read once for the profile, so a mistyped flag is reported once, not once per unit.
        if (!requiredRead) {
            required = object.hasKey("required") ? readBool("required", object.at("required"), true) : true;
            requiredRead = true;
        }
        const std::string entry = kUnitPrefix + name;
        bool found = false;
        ToggleXoltInterface* unit = lookupUnit(entry, registry, found);
        if (!unit) {
            if (required) {
                errors_ << entry << (found ? " was found, but it does not support the ToggleXoltInterface." : " not found.")
                        << "\n"
                        << "Missing trace plugin: " << name
                        << ". If this was intended then add the argument in the JSON: \"required\" : false\n"
                        << "\n";
            }
            continue;
        }
        if (errors_.tellp() == 0)
            profile.units.push_back(unit);
    }
}

ToggleXoltInterface* ToggleInterface::lookupUnit(const std::string& entryName, mn::ComponentRegistry* registry,
                                                 bool& found)
{
    rezoza::CAInterface* entry = registry->findComponent(entryName.c_str());
    found = entry != nullptr;
    if (!entry)
        return nullptr;
    return static_cast<ToggleXoltInterface*>(entry->ObtainInterface(ToggleXoltInterface::IFNAME(), 0, nullptr));
}

void ToggleInterface::parseToken(bool& seen, const std::string& base, const std::string& name,
                                 const JSONValue& value, std::string& token, MatchMethod& method)
{
    if (seen) {
        warnings_ << "Detect multiple occurrences of " << base << " which may only appear once in a group.\n"
                  << "Ignoring the additional occurrence.\n";
        return;
    }
    const std::string prefix = base + separator_;
    method = startsWith(name, prefix) ? parseMethod(name.substr(prefix.size())) : exact;
    token = readString(name, value, "");
    seen = true;
}

ToggleInterface::MatchMethod ToggleInterface::parseMethod(const std::string& name)
{
    if (name == "exact")
        return exact;
    if (name == "substr")
        return substr;
    warnings_ << "Method '" << name
              << "' is not a valid method. Using 'exact' method instead. \n"
                 "Please refer to the 'help' parameter for a list of all valid methods.\n";
    return exact;
}

void ToggleInterface::typeWarning(const std::string& key, int32_t expected, int32_t actual)
{
    warnings_ << "Expected the value of the key " << key << " to be a" << JSONValue::typeName(expected) << ".\n"
              << "Instead got type " << JSONValue::typeName(actual) << ". Setting this value to default instead.\n";
}

std::string ToggleInterface::readString(const std::string& key, const JSONValue& value, const std::string& dflt)
{
    if (value.isString())
        return value.asString();
    typeWarning(key, JSONValue::String, value.kind());
    return dflt;
}

const JSONValue::ArrayVector& ToggleInterface::readArray(const std::string& key, const JSONValue& value,
                                                         const JSONValue::ArrayVector& dflt)
{
    if (value.isArray())
        return value.asArray();
    typeWarning(key, JSONValue::Array, value.kind());
    return dflt;
}

bool ToggleInterface::readBool(const std::string& key, const JSONValue& value, bool dflt)
{
    // Only the literals true and false: the strings "true" and "false" are type mismatches.
    if (value.isTrue() || value.isFalse())
        return value.isTrue();
    typeWarning(key, JSONValue::True, value.kind());
    return dflt;
}

void ToggleInterface::applyInitialStates()
{
    for (Profile& p : profiles_)
        p.applyInitialState();
}

void ToggleInterface::collectAllUnits(std::vector<ToggleXoltInterface*>& units, mn::ComponentRegistry* registry)
{
    ToggleXoltVisitor visitor;
    registry->visitComponents(&visitor);
    units = std::move(visitor.units);
}

bool ToggleInterface::reportError(bool condition, const std::string& text)
{
    if (condition)
        errors_ << text << "\n";
    return condition;
}

// ---------------------------------------------------------------- lines

bool ToggleInterface::matches(const std::string& line, const std::string& token, MatchMethod method)
{
    if (method == substr)
        return line.find(token) != std::string::npos;
    // One line feed at each end of an exact token is not part of it.
    size_t begin = !token.empty() && token.front() == '\n' ? 1 : 0;
    size_t end = token.size();
    if (end > begin && token.back() == '\n')
        --end;
    // An empty exact token matches no line.
    return end > begin && line.compare(0, std::string::npos, token, begin, end - begin) == 0;
}

void ToggleInterface::checkLine(const std::string& line)
{
    if (line.size() > windowLimit_) {
        beginLine();
        feedLine(line.data(), line.size());
        endLine();
        return;
    }
    // Each profile switches at most once per line, from its state when the line began.
    for (Profile& p : profiles_)
        if (p.check(line))
            p.setEnabled(!p.enabled);
}

void ToggleInterface::beginLine()
{
    window_.clear();
    windowCut_ = false;
    substrHits_.assign(profiles_.size(), false);
}

void ToggleInterface::feedLine(const char* data, size_t length)
{
    while (length > 0) {
        size_t n = std::min(length, windowLimit_ + 1 - window_.size());
        window_.append(data, n);
        data += n;
        length -= n;
        if (window_.size() > windowLimit_)
            searchWindow();
    }
}

void ToggleInterface::searchWindow()
{
    // The line is now longer than any token: exact tokens cannot match it any more, and the
    // substring tokens are searched in what is kept before the front is let go.
    size_t keep = 0;
    for (size_t i = 0; i < profiles_.size(); ++i) {
        const Profile& p = profiles_[i];
        if (activeMethod(p) != substr)
            continue;
        const std::string& token = activeToken(p);
        if (!substrHits_[i] && window_.find(token) != std::string::npos)
            substrHits_[i] = true;
        if (!token.empty())
            keep = std::max(keep, token.size() - 1);
    }
    window_.erase(0, window_.size() - keep);
    windowCut_ = true;
}

void ToggleInterface::endLine()
{
    for (size_t i = 0; i < profiles_.size(); ++i) {
        Profile& p = profiles_[i];
        bool hit;
        if (activeMethod(p) == substr)
            hit = substrHits_[i] || matches(window_, activeToken(p), substr);
        else
            hit = !windowCut_ && matches(window_, activeToken(p), exact);
        if (hit)
            p.setEnabled(!p.enabled);
    }
    beginLine();
}

// ---------------------------------------------------------------- control

ToggleXoltControl::Result ToggleXoltControl::apply(const std::string& jsonText, mn::ComponentRegistry* registry)
{
    toggle_.configure(jsonText, registry);
    Result result{toggle_.warnings(), toggle_.errors()};
    active_ = !toggle_.profiles().empty() && result.errors.empty();
    return result;
}

const char* ToggleXoltControl::helpText()
{
    return "The configuration is JSON formatted.\n"
           "\n"
           "At the top level this can be either:\n"
           "\n"
           "    {...}\n"
           "    [{...}, {...}, ...]\n"
           "\n"
           "The keys are:\n"
           "\n"
           "\"start\" : \"TOKEN\" or\n"
           "    * same functionality as the key 'start_exact'.\n"
           "\"start_exact\" : \"TOKEN\" or\n"
           "    * if the line output matches exactly TOKEN, then turn on the ToggleXolt sources.\n"
           "    * optional, if not supplied then will be enabled at startup.\n"
           "\"start_substr\" : \"TOKEN\"\n"
           "    * if TOKEN is a substring of the line output, then turn on the ToggleXolt sources.\n"
           "    * optional, if not supplied then will be enabled at startup.\n"
           "\n"
           "\"stop\" : \"TOKEN\" or\n"
           "    * same functionality as the key 'stop_exact'.\n"
           "\"stop_exact\" : \"TOKEN\" or\n"
           "    * if the line output matches exactly TOKEN, then turn off the ToggleXolt sources.\n"
           "    * optional, if not supplied then will never be disabled.\n"
           "\"stop_substr\" : \"TOKEN\"\n"
           "    * if TOKEN is a substring of the line output, then turn off the ToggleXolt sources.\n"
           "    * optional, if not supplied then will never be disabled.\n"
           "\n"
           "\"units\" : [\"unit0\", \"unit1\", ...]\n"
           "    * the toggleXolt units that will be started/stopped.\n"
           "    * optional, if not supplied then it will default to all toggleXolt units.\n"
           "\n"
           "\"required\" : true or\n"
           "\"required\" : false\n"
           "    * if any of the units cannot be found then it is an error unless \"required\" is false.\n"
           "      This allows the user to have a single value of the \"units\" key that does not need to\n"
           "      be changed if the plugin supplying a unit is not loaded.\n"
           "    * optional, by default true\n"
           "\n"
           "Examples:\n"
           "\n"
           "    { \"start\" : \"Test0\"}\n"
           "    { \"start\" : \"Test0\", \"stop\" : \"Test Passed!\" }\n"
           "    [{\"stop_substr\": \"root>\", \"units\" : [ \"TRACE.Quorset\", \"TRACE.Pendlor\" ], \"required\" : false}, "
           "{ \"start\": \"Part 10\" }]\n"
           "\n"
           "Notes\n"
           "\n"
           "    The different matching clauses may refer to the same unit. It is up to the unit\n"
           "    to keep a counter of the times it is enabled/disabled by the ToggleXolt mechanism.\n"
           "\n"
           "    A profile/object can not have an empty start and stop token at the same time.\n"
           "\n"
           "    The start/stop tokens are matched against the lines output. A line value is\n"
           "    considered to finish at any control character included \\n.\n";
}

// ---------------------------------------------------------------- host duties

namespace toggle_xolt_host {

const char* const kParameterDescription =
    "Start/stop token for any ToggleXolt source. Argument uses the JSON format:\n"
    "[{ \"start\": \"START-TOKEN\", \"stop\": \"STOP-TOKEN\" }]\n"
    "where 'START-TOKEN/END-TOKEN' are the corresponding start/stop tokens for toggling the trace plugins. "
    "Note that '\\n' will be ignored if at start or end of the token. \n"
    "For additional information, use 'help' as the value of this parameter.";

ResetReport reset(ToggleXoltControl& control, const std::string& parameter, const std::string& instanceName,
                  rezoza::CAInterface* globalInterface)
{
    ResetReport report;
    if (parameter == "help") {
        report.information = instanceName + "\n" + ToggleXoltControl::helpText() + "\n\n" +
                             "Shutting simulation down as parameter " + instanceName + ".toggle_xolt == help\n\n";
        report.shutdown = true;
        return report;
    }
    if (parameter.empty())
        return report;
    auto* registry = globalInterface
                         ? static_cast<mn::ComponentRegistry*>(globalInterface->ObtainInterface(
                               mn::ComponentRegistry::IFNAME(), mn::ComponentRegistry::IFREVISION(), nullptr))
                         : nullptr;
    ToggleXoltControl::Result result = control.apply(parameter, registry);
    if (!result.warnings.empty())
        report.warning = instanceName + ".toggle_xolt:\n" + result.warnings;
    if (!result.errors.empty())
        report.error = instanceName + ".toggle_xolt:\n" + result.errors + "\n\n" + "While errors exist the parameter " +
                       instanceName + ".toggle_xolt will be ignored.";
    return report;
}

bool LineBuffer::put(uint8_t byte)
{
    if (ended_) {
        text_.clear();
        length_ = 0;
        ended_ = false;
        matching_ = false;
    }
    if (byte >= 0x20 || byte == '\t') {
        if (length_ == 0 && control_.isActive()) {
            control_.toggleInterface().beginLine();
            matching_ = true;
        }
        const char c = static_cast<char>(byte);
        if (text_.size() < kTextKeep)
            text_.push_back(c);
        if (matching_)
            control_.toggleInterface().feedLine(&c, 1);
        ++length_;
        return false;
    }
    if (length_ == 0)
        return false;
    if (matching_ && control_.isActive())
        control_.toggleInterface().endLine();
    ended_ = true;
    return true;
}

} // namespace toggle_xolt_host
