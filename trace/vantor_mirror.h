// Trace sources are also described on the instance debug interface of their component, as event
// source records in the event part of the instance's builder. This is what the trace core needs
// of that event part; the instance debug interface lies above the trace core and provides the
// implementation (vantor::r0main::traceSourceMirror()).
#pragma once

#include <cstdint>
#include <string>

namespace vantor {
namespace r0main {
class VantorInstance;
class VantorInstanceBuilder;
} // namespace r0main
} // namespace vantor

namespace mn {

// Stateless: every operation names the builder whose event part it works on. The operations on a
// record by name expect the record to exist; the enum operations throw the instance debug
// interface's internal error when the record has no field of that name.
class VantorMirror
{
public:
    using Instance = vantor::r0main::VantorInstance;
    using Builder = vantor::r0main::VantorInstanceBuilder;

    virtual ~VantorMirror() {}
    virtual Builder* getBuilder(Instance* instance) const = 0;
    virtual bool hasEventSource(Builder* builder, const std::string& name) const = 0;
    virtual void deleteEventSource(Builder* builder, const std::string& name) const = 0;
    // A record of the new name is replaced.
    virtual void renameEventSource(Builder* builder, const std::string& from, const std::string& to) const = 0;
    // Starts a record that clients see only once publishEventSource is called for it; the field,
    // enum and option calls in between (on the same thread) fill it in.
    virtual void addEventSource(Builder* builder, const std::string& name, bool hidden,
                                const std::string& description) const = 0;
    virtual void publishEventSource(Builder* builder, const std::string& name) const = 0;
    virtual void setDescription(Builder* builder, const std::string& name, const std::string& description) const = 0;
    virtual void addField(Builder* builder, const std::string& source, const std::string& field,
                          const std::string& type, uint64_t size, const std::string& description) const = 0;
    virtual void addEnumElement(Builder* builder, const std::string& source, const std::string& field,
                                uint64_t value, const std::string& symbol) const = 0;
    // Every element of that value.
    virtual void removeEnumElement(Builder* builder, const std::string& source, const std::string& field,
                                   uint64_t value) const = 0;
    virtual void renameEnumElement(Builder* builder, const std::string& source, const std::string& field,
                                   uint64_t value, const std::string& symbol) const = 0;
    // An optional boolean option.
    virtual void addBoolOption(Builder* builder, const std::string& source, const std::string& option,
                               bool defaultValue, const std::string& description) const = 0;
};

// The type text of a field type code on the instance debug interface.
const char* vantorFieldTypeText(uint32_t type);

} // namespace mn
