// The part of a trace source that keeps its description on the instance debug interface.
#include "trace/vantor_mirror.h"

#include <cstdio>

#include "trace/component_trace.h"
#include "trace/event_source_base.h"

namespace mn {

const char* vantorFieldTypeText(uint32_t type)
{
    switch (type) {
    case Xolt::v1::Unsigned: return "uint";
    case Xolt::v1::Signed: return "int";
    case Xolt::v1::Bool: return "bool";
    case Xolt::v1::Enum: return "uint";
    case Xolt::v1::Float: return "float";
    case Xolt::v1::String: return "string";
    default: return "(invalid XOLT field type)";
    }
}

namespace {
// Integer fields wider than 64 bits or of varying size carry their values as byte arrays.
bool needsByteArray(uint32_t type, uint16_t size)
{
    return (type == Xolt::v1::Unsigned || type == Xolt::v1::Signed) && (size == 0 || size > 8);
}
} // namespace

void EventSourceBase::attachVantorInstance(VantorMirror::Instance* instance, const VantorMirror& mirror)
{
    if (vantorInstance_ || !instance)
        return;
    vantorInstance_ = instance;
    vantorMirror_ = &mirror;
    vantorBuilder_ = mirror.getBuilder(instance);
    createVantorEventSource();
}

void EventSourceBase::attachToTrace(ComponentTrace* registry, bool hidden)
{
    owner_ = registry;
    hidden_ = hidden;
    if (registry && registry->vantorInstance_ && !vantorInstance_)
        attachVantorInstance(registry->vantorInstance_, *registry->vantorMirror_);
}

const VantorMirror* EventSourceBase::mirrorRecord() const
{
    if (!vantorBuilder_ || !vantorMirror_->hasEventSource(vantorBuilder_, name_))
        return nullptr;
    return vantorMirror_;
}

void EventSourceBase::mirrorField(const MNEventFieldType& field)
{
    const VantorMirror& m = *vantorMirror_;
    m.addField(vantorBuilder_, name_, field.name_, vantorFieldTypeText(field.type_), field.size_, field.description_);
    for (const Xolt::v1::EnumElement& e : field.enums_)
        m.addEnumElement(vantorBuilder_, name_, field.name_, e.value, e.name ? e.name : "");
    // Clients choose the form of wide values only where a field has them; a field added after
    // the record was made brings the option with it.
    if (needsByteArray(field.type_, field.size_))
        m.addBoolOption(vantorBuilder_, name_, "useByteArray", true,
                        "Use byte array type for data (true, default) or use uint64_t[] array for data (false).");
}

void EventSourceBase::createVantorEventSource()
{
    if (!vantorBuilder_)
        return;
    const VantorMirror& m = *vantorMirror_;
    if (m.hasEventSource(vantorBuilder_, name_)) {
        std::printf("Warning: EventSourceBase::createVantorEventSource(): Overwriting existing event source '%s'\n",
                    name_.c_str());
        std::fflush(stdout);
        m.deleteEventSource(vantorBuilder_, name_);
    }
    m.addEventSource(vantorBuilder_, name_, hidden_, description_);
    for (const MNEventFieldType* f : fields_)
        mirrorField(*f);
    m.publishEventSource(vantorBuilder_, name_);
}

void EventSourceBase::setName(const std::string& name)
{
    if (vantorBuilder_) {
        if (vantorMirror_->hasEventSource(vantorBuilder_, name_)) {
            vantorMirror_->renameEventSource(vantorBuilder_, name_, name);
        } else {
            name_ = name;
            createVantorEventSource();
        }
    }
    name_ = name;
}

void EventSourceBase::setDescription(const std::string& description)
{
    if (const VantorMirror* m = mirrorRecord())
        m->setDescription(vantorBuilder_, name_, description);
    description_ = description;
}

} // namespace mn
