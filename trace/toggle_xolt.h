// Trace plug-in toggling: trace plug-ins ("toggle units") switched on and off by the lines that
// the simulated software prints on a host component's serial output, as a JSON configuration in
// the host's toggle_xolt parameter says. Units are found in the component registry under
// "ToggleXoltInterface" followed by the unit's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "framework/registry/ca_interface.h"
#include "framework/component/simulation_context.h"

namespace mn {
class JSONValue;
}

// What a toggle unit offers; the unit counts the calls itself (several profiles may name it).
class ToggleXoltInterface : public rezoza::CAInterface
{
public:
    virtual void enable() = 0;
    virtual void disable() = 0;

    static const char* IFNAME() { return "ToggleXoltInterface"; }
    static uint32_t IFREVISION() { return 0; }
};

class ToggleInterface
{
public:
    enum MatchMethod : uint32_t { exact = 0, substr = 1 };

    struct Profile
    {
        std::string startToken; // empty: no start token
        std::string stopToken;  // empty: no stop token
        std::vector<ToggleXoltInterface*> units; // not owned
        MatchMethod startMethod = exact;
        MatchMethod stopMethod = exact;
        bool enabled = true;

        void applyInitialState();
        // Whether this profile switches on the line, from its state at the line's start.
        bool check(const std::string& line) const;
        void setEnabled(bool on);
    };

    // Collects every toggle unit of the registry, in the registry's order.
    class ToggleXoltVisitor : public mn::ComponentRegistry::ComponentListVisitor
    {
    public:
        void visit(const char* name, rezoza::CAInterface* entry) override;
        std::vector<ToggleXoltInterface*> units;
    };

    ToggleInterface() = default;
    ToggleInterface(const ToggleInterface&) = delete;
    ToggleInterface& operator=(const ToggleInterface&) = delete;

    // Replaces the configuration: the units of the profiles held so far go back to their state
    // before those profiles were applied, then the text is read afresh. Returns nothing; the
    // texts of this run are in warnings() and errors().
    void configure(const std::string& jsonText, mn::ComponentRegistry* registry);
    void checkLine(const std::string& line);

    // A line that arrives in pieces, matched in bounded memory: the same answer as checkLine
    // on the whole line, however long it grows.
    void beginLine();
    void feedLine(const char* data, size_t length);
    void endLine();

    static bool matches(const std::string& line, const std::string& token, MatchMethod method);

    const std::vector<Profile>& profiles() const { return profiles_; }
    std::string warnings() const { return warnings_.str(); }
    std::string errors() const { return errors_.str(); }

    // Bytes of a pending line kept before the substring profiles are searched and the front
    // is let go (the window also always holds the longest token and one more byte).
    static constexpr size_t kLineWindow = 64 * 1024;

private:
    mn::JSONValue parseJson(const std::string& jsonText);
    void parseTopLevel(const mn::JSONValue& value, mn::ComponentRegistry* registry);
    void parseProfile(const mn::JSONValue& object, mn::ComponentRegistry* registry, size_t position);
    void parseUnits(const mn::JSONValue& object, const mn::JSONValue& units, mn::ComponentRegistry* registry,
                    Profile& profile);
    ToggleXoltInterface* lookupUnit(const std::string& entryName, mn::ComponentRegistry* registry, bool& found);
    void parseToken(bool& seen, const std::string& base, const std::string& name, const mn::JSONValue& value,
                    std::string& token, MatchMethod& method);
    MatchMethod parseMethod(const std::string& name);
    std::string readString(const std::string& key, const mn::JSONValue& value, const std::string& dflt);
    bool readBool(const std::string& key, const mn::JSONValue& value, bool dflt);
    const std::vector<mn::JSONValue>& readArray(const std::string& key, const mn::JSONValue& value,
                                                const std::vector<mn::JSONValue>& dflt);
    void typeWarning(const std::string& key, int32_t expected, int32_t actual);
    void applyInitialStates();
    void collectAllUnits(std::vector<ToggleXoltInterface*>& units, mn::ComponentRegistry* registry);
    bool reportError(bool condition, const std::string& text);
    void searchWindow();

    const std::string separator_ = "_";
    const std::string startKey_ = "start";
    const std::string stopKey_ = "stop";
    std::vector<Profile> profiles_;
    std::ostringstream warnings_;
    std::ostringstream errors_;

    // The pending line: its kept window, whether its front was let go, and which substring
    // profiles already matched in that front.
    std::string window_;
    bool windowCut_ = false;
    std::vector<bool> substrHits_;
    size_t windowLimit_ = kLineWindow;
};

// The object a host component embeds: it is active once a configuration without errors holds at
// least one profile, and only then does the host hand it lines.
class ToggleXoltControl
{
public:
    struct Result
    {
        std::string warnings;
        std::string errors;
    };

    ToggleXoltControl() = default;

    Result apply(const std::string& jsonText, mn::ComponentRegistry* registry);
    void checkLine(const std::string& line) { toggle_.checkLine(line); }
    bool isActive() const { return active_; }
    static const char* helpText();

    ToggleInterface& toggleInterface() { return toggle_; }
    const ToggleInterface& toggleInterface() const { return toggle_; }

private:
    ToggleInterface toggle_;
    bool active_ = false;
};

// The duties that every host of a toggle control shares.
namespace toggle_xolt_host {

// Description of the host's string parameter toggle_xolt.
extern const char* const kParameterDescription;

// What the host reports at a reset; empty texts report nothing.
struct ResetReport
{
    std::string information; // with shutdown set: the help, then end the simulation
    std::string warning;
    std::string error;
    bool shutdown = false;
};

// Applies the parameter text at a reset of the host named instanceName (its full name): "help"
// asks for the help and a shutdown, an empty text does nothing, any other text is applied with
// the component registry of the simulation's global interface registry (which may be null).
ResetReport reset(ToggleXoltControl& control, const std::string& parameter, const std::string& instanceName,
                  rezoza::CAInterface* globalInterface);

// Cuts the bytes a host transmits into lines: printable bytes (0x20 and above) and tabs extend
// the line, every other byte ends it. A completed non-empty line is checked by the control while
// it is active. Memory stays bounded for a line that never ends: the host keeps the line's first
// kTextKeep bytes for its own line trace, and the control matches the whole line piece by piece.
class LineBuffer
{
public:
    static constexpr size_t kTextKeep = 64 * 1024;

    explicit LineBuffer(ToggleXoltControl& control) : control_(control) {}

    // True when the byte ended a non-empty line; text() and length() then describe it until
    // the next call.
    bool put(uint8_t byte);
    const std::string& text() const { return text_; }
    uint64_t length() const { return length_; }

private:
    ToggleXoltControl& control_;
    std::string text_;
    uint64_t length_ = 0;
    bool ended_ = true;
    bool matching_ = false;
};

} // namespace toggle_xolt_host
