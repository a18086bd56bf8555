#include "debug/vantor/vantor_trace_mirror.h"

#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_error.h"
#include "debug/vantor/vantor_services.h"

namespace vantor {
namespace r0main {

namespace {

// Every change of a record runs under the event part's lock, as the listings read it.
class TraceSourceMirror final : public mn::VantorMirror {
public:
    Builder* getBuilder(Instance* instance) const override { return instance->getBuilder(); }
    bool hasEventSource(Builder* b, const std::string& name) const override {
        return b->getEventService()->editEventSource(name, [](EventSourceInfo&) {});
    }
    void deleteEventSource(Builder* b, const std::string& name) const override {
        b->getEventService()->deleteEventSource(name);
    }
    void renameEventSource(Builder* b, const std::string& from, const std::string& to) const override {
        b->getEventService()->renameEventSource(from, to);
    }
    // A record is filled in aside and added whole, so that a client listing the sources meanwhile
    // never sees it without its fields.
    void addEventSource(Builder* b, const std::string& name, bool hidden,
                        const std::string& description) const override {
        Staged& st = staged();
        st.builder = b;
        st.info = EventSourceInfo();
        st.info.name = name;
        st.info.hidden = hidden;
        st.info.description = description;
    }
    void publishEventSource(Builder* b, const std::string& name) const override {
        Staged& st = staged();
        if (st.builder != b || st.info.name != name)
            throw VantorInternalError("publishEventSource(" + name + "): no record started");
        st.builder = nullptr;
        b->getEventService()->addEventSource(st.info);
    }
    void setDescription(Builder* b, const std::string& name, const std::string& description) const override {
        edit(b, name, [&](EventSourceInfo& r) { r.description = description; });
    }
    void addField(Builder* b, const std::string& source, const std::string& field, const std::string& type,
                  uint64_t size, const std::string& description) const override {
        edit(b, source, [&](EventSourceInfo& r) { r.addField(field, type, size, description); });
    }
    void addEnumElement(Builder* b, const std::string& source, const std::string& field, uint64_t value,
                        const std::string& symbol) const override {
        edit(b, source, [&](EventSourceInfo& r) { r.addEnumElement(field, value, symbol); });
    }
    void removeEnumElement(Builder* b, const std::string& source, const std::string& field,
                           uint64_t value) const override {
        edit(b, source, [&](EventSourceInfo& r) { r.removeEnumElement(field, value); });
    }
    void renameEnumElement(Builder* b, const std::string& source, const std::string& field, uint64_t value,
                           const std::string& symbol) const override {
        edit(b, source, [&](EventSourceInfo& r) { r.renameEnumElement(field, value, symbol); });
    }
    void addBoolOption(Builder* b, const std::string& source, const std::string& option, bool defaultValue,
                       const std::string& description) const override {
        edit(b, source,
             [&](EventSourceInfo& r) { r.addOption(option, "bool", VantorValue(defaultValue), true, description); });
    }

private:
    struct Staged {
        Builder* builder = nullptr;
        EventSourceInfo info;
    };
    static Staged& staged() {
        thread_local Staged s;
        return s;
    }
    static void edit(Builder* b, const std::string& name, const std::function<void(EventSourceInfo&)>& f) {
        Staged& st = staged();
        if (st.builder == b && st.info.name == name) {
            f(st.info);
            return;
        }
        if (!b->getEventService()->editEventSource(name, f))
            throw VantorInternalError("enhanceEventSource(" + name + "): Unknown event source");
    }
};

}  // namespace

const mn::VantorMirror& traceSourceMirror() {
    static const TraceSourceMirror mirror;
    return mirror;
}

}  // namespace r0main
}  // namespace vantor
