// A component's registry of trace sources, offered to trace plug-ins as
// "ComponentTraceInterface1" and to the component's own code as "mn.ComponentTrace".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/records/zumo_types.h"
#include "trace/vantor_mirror.h"
#include "trace/xolt_interface.h"

namespace mn {

class EventSourceBase;

// What the registry needs of the component debug object that answers "rezoza.Zumo2" through
// the registry's parent interface. That object derives from this as well as from the debug
// interface, so the trace core does not depend on the debug server.
class ComponentTraceHost
{
public:
    virtual ~ComponentTraceHost() {}
    // The instance name the debug object was built with; may be empty.
    virtual const char* getTraceInstanceName() const = 0;
    // The debug object's target features; 0 on success (a component debug status code).
    virtual uint32_t getTraceTargetFeatures(rezoza::ZumoTargetFeatures_t* features) = 0;
};

class ComponentTrace : public Xolt::v1::ComponentTraceInterface
{
public:
    ComponentTrace();
    // Target name and version given here are never asked of the parent.
    ComponentTrace(const char* targetName, const char* targetVersion);
    // Deletes the owned sources; the others are told they have no registry any more.
    ~ComponentTrace() override;

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t GetNumOfTraceSources() override;
    Xolt::v1::TraceSource* GetTraceSourceByName(const char* name) override;
    Xolt::v1::TraceSource* GetTraceSource(uint32_t index) override;
    void* Reserved() override { return nullptr; }
    const char* GetTargetName() override;
    const char* GetTargetVersion() override;

    void setParentInterface(rezoza::CAInterface* parent) { parent_ = parent; }
    rezoza::CAInterface* getParentInterface() const { return parent_; }

    void addTraceSource(EventSourceBase* source);
    void addHiddenTraceSource(EventSourceBase* source);
    void addOwnedTraceSource(EventSourceBase* source);
    void addOwnedHiddenTraceSource(EventSourceBase* source);
    // Takes a public or hidden source out of the registry after removing its listeners.
    void removeTraceSource(EventSourceBase* source);

    int32_t getTraceSourceIndex(const char* name);
    uint32_t getNumHiddenTraceSources() const { return static_cast<uint32_t>(hidden_.size()); }
    EventSourceBase* getHiddenTraceSource(uint32_t index);
    bool getShowHidden() const { return showHidden_; }
    void sortTraceSources();

    // Attaches every source, and every source added later, to the component's instance of the
    // instance debug interface; the first instance given holds for good.
    void setVantorInstance(VantorMirror::Instance* instance, const VantorMirror& mirror);
    VantorMirror::Instance* getVantorInstance() const { return vantorInstance_; }

    // The component's instance name as its debug object tells it, or null.
    const char* getComponentInstanceName();

    ComponentTrace(const ComponentTrace&) = delete;
    ComponentTrace& operator=(const ComponentTrace&) = delete;

private:
    friend class EventSourceBase;
    void fetchNames();
    ComponentTraceHost* host();
    void forgetSource(EventSourceBase* source);
    int32_t getTraceSourceIndexOf(EventSourceBase* source);

    rezoza::CAInterface* parent_ = nullptr;
    // Set once, when given or first fetched from the parent: a whole features record (4 KiB) in
    // each of the platform's hundreds of registries held only these two texts.
    std::string targetName_;
    std::string targetVersion_;
    bool namesFetched_ = false;
    std::vector<EventSourceBase*> public_;
    std::vector<EventSourceBase*> hidden_;
    std::vector<EventSourceBase*> owned_;
    bool publicSorted_ = false;
    bool hiddenSorted_ = false;
    bool showHidden_ = false;
    VantorMirror::Instance* vantorInstance_ = nullptr;
    const VantorMirror* vantorMirror_ = nullptr;
};

} // namespace mn
