#include "debug/vantor/vantor_trace_mirror.h"

#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_error.h"
#include "debug/vantor/vantor_services.h"

namespace vantor {
namespace r0main {

namespace {

class TraceSourceMirror final : public mn::VantorMirror {
public:
    Builder* getBuilder(Instance* instance) const override { return instance->getBuilder(); }
    bool hasEventSource(Builder* b, const std::string& name) const override {
        return b->getEventService()->findEventSource(name) != nullptr;
    }
    void deleteEventSource(Builder* b, const std::string& name) const override {
        b->getEventService()->deleteEventSource(name);
    }
    void renameEventSource(Builder* b, const std::string& from, const std::string& to) const override {
        b->getEventService()->renameEventSource(from, to);
    }
    void addEventSource(Builder* b, const std::string& name, bool hidden,
                        const std::string& description) const override {
        b->getEventService()->addEventSource(name, hidden).description = description;
    }
    void setDescription(Builder* b, const std::string& name, const std::string& description) const override {
        record(b, name).description = description;
    }
    void addField(Builder* b, const std::string& source, const std::string& field, const std::string& type,
                  uint64_t size, const std::string& description) const override {
        record(b, source).addField(field, type, size, description);
    }
    void addEnumElement(Builder* b, const std::string& source, const std::string& field, uint64_t value,
                        const std::string& symbol) const override {
        record(b, source).addEnumElement(field, value, symbol);
    }
    void removeEnumElement(Builder* b, const std::string& source, const std::string& field,
                           uint64_t value) const override {
        record(b, source).removeEnumElement(field, value);
    }
    void renameEnumElement(Builder* b, const std::string& source, const std::string& field, uint64_t value,
                           const std::string& symbol) const override {
        record(b, source).renameEnumElement(field, value, symbol);
    }
    void addBoolOption(Builder* b, const std::string& source, const std::string& option, bool defaultValue,
                       const std::string& description) const override {
        record(b, source).addOption(option, "bool", VantorValue(defaultValue), true, description);
    }

private:
    static EventSourceInfo& record(Builder* b, const std::string& name) {
        EventSourceInfo* r = b->getEventService()->findEventSource(name);
        if (!r) throw VantorInternalError("enhanceEventSource(" + name + "): Unknown event source");
        return *r;
    }
};

}  // namespace

const mn::VantorMirror& traceSourceMirror() {
    static const TraceSourceMirror mirror;
    return mirror;
}

}  // namespace r0main
}  // namespace vantor
