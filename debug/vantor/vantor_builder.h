// How a component declares itself on the instance debug interface: resource groups, registers,
// fields and parameters, register events with their emitters, and the instance's services, each
// created on first use so that an instance pays only for the services it offers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "debug/vantor/vantor_execution.h"
#include "debug/vantor/vantor_image.h"
#include "debug/vantor/vantor_memory.h"
#include "debug/vantor/vantor_resource.h"
#include "debug/vantor/vantor_semihosting.h"
#include "debug/vantor/vantor_services.h"

namespace vantor {
namespace r0main {

class VantorInstance;
class VantorRegisterEventEmitterBase;
class VantorEventBuffers;

class VantorInstanceBuilder {
public:
    using ReadDelegate = VantorInstanceResource::ReadDelegate;
    using WriteDelegate = VantorInstanceResource::WriteDelegate;
    using BreakpointDelegate = VantorInstanceBreakpoint::BreakpointDelegate;

    // Handles returned by the declarations; small values, valid as long as the builder.
    struct ParameterBuilder {
        uint64_t rscId;
        VantorInstanceResource* service;
        // Null for an rscId out of range.
        ResourceInfo* getInfo() const;
        ParameterBuilder& setInitOnly(bool flag);
        ParameterBuilder& setMin(uint64_t value);
        ParameterBuilder& setMax(uint64_t value);
        ParameterBuilder& setDefault(uint64_t value);
        ParameterBuilder& setDefaultString(const std::string& text);
        ParameterBuilder& setSubRscId(uint64_t value);
        ParameterBuilder& setType(const std::string& type);
    };
    struct FieldBuilder;
    struct RegisterBuilder {
        uint64_t rscId;
        VantorInstanceResource* service;
        VantorInstanceBuilder* builder;
        ResourceInfo* getInfo() const;
        FieldBuilder addField(const std::string& name, uint64_t lsbOffset, uint64_t bitWidth,
                              const std::string& description);
        FieldBuilder addField(const std::string& name, uint64_t bitWidth, const std::string& description);
    };
    struct FieldBuilder {
        uint64_t rscId;
        VantorInstanceResource* service;
        const RegisterBuilder* reg;
        VantorInstanceBuilder* builder;
        ResourceInfo* getInfo() const;
    };

    // A register event declared on this builder, until it is finalized.
    struct RegisterEventSource {
        EventSourceInfo info;
        std::vector<uint64_t> rscIds;
        VantorRegisterEventEmitterBase* emitter = nullptr;
    };
    struct RegisterEmitters {
        VantorRegisterEventEmitterBase* read = nullptr;
        VantorRegisterEventEmitterBase* update = nullptr;
    };

    explicit VantorInstanceBuilder(VantorInstance* instance);
    VantorInstanceBuilder(const VantorInstanceBuilder&) = delete;
    VantorInstanceBuilder& operator=(const VantorInstanceBuilder&) = delete;
    ~VantorInstanceBuilder();

    VantorInstance* getInstance() const { return instance_; }

    // ---- services ----
    VantorInstanceResource* getResourceService();
    // Made at construction: trace sources and register events attach to it.
    VantorInstanceEvent* getEventService();
    // Made with the register breakpoint routing as its set and delete delegates.
    VantorInstanceBreakpoint* getBreakpointService();
    VantorInstanceMemory* getMemoryService();
    // The instance core's event buffers (made with the step service too).
    VantorEventBuffers* getEventBufferService();
    VantorInstanceTable* makeTableService();
    VantorInstanceTable* getTableService() { return makeTableService(); }
    VantorInstanceImage* makeImageService();
    VantorInstanceImage* getImageService() { return makeImageService(); }
    VantorInstanceImage_Callback* makeImageCallbackService();
    VantorInstanceImage_Callback* getImageCallbackService() { return makeImageCallbackService(); }
    VantorInstanceDisassembler* makeDisassemblerService();
    VantorInstanceDisassembler* getDisassemblerService() { return makeDisassemblerService(); }
    VantorInstanceStep* getStepService();
    VantorInstancePerInstanceExecution* getPerInstanceExecutionService();
    // Made with the event service, on which it declares its event sources.
    VantorInstanceSemihosting* getSemihostingService();

    // ---- resources ----
    void beginResourceGroup(const std::string& name, const std::string& description,
                            uint64_t firstSubRscId = ~uint64_t(0), const std::string& cname = std::string());
    RegisterBuilder addRegister(const std::string& name, uint64_t bitWidth, const std::string& description,
                                uint64_t addressOffset = ~uint64_t(0), uint64_t canonicalRn = ~uint64_t(0));
    RegisterBuilder addNoValueRegister(const std::string& name, const std::string& description);
    RegisterBuilder addStringRegister(const std::string& name, const std::string& description);
    ParameterBuilder addParameter(const std::string& name, uint64_t bitWidth, const std::string& description);
    ParameterBuilder addStringParameter(const std::string& name, const std::string& description);
    // Marks an existing resource; sets hasParameterInfo.
    ParameterBuilder getParameterBuilder(uint64_t rscId);
    void setTag(uint64_t rscId, const std::string& tagName);
    void setDefaultReadDelegate(const ReadDelegate& d) { defaultReadDelegate_ = d; }
    void setDefaultWriteDelegate(const WriteDelegate& d) { defaultWriteDelegate_ = d; }
    void setBreakpointSetDelegate(const BreakpointDelegate& d) { breakpointSetDelegate_ = d; }
    void setBreakpointDeleteDelegate(const BreakpointDelegate& d) { breakpointDeleteDelegate_ = d; }

    // ---- instance properties ----
    void setMemoryCanonicalMsnScheme(const std::string& scheme);
    void setRegisterCanonicalRnScheme(const std::string& scheme);

    // ---- register events ----
    RegisterEventSource* setRegisterReadEvent(const std::string& name, const std::string& description);
    RegisterEventSource* setRegisterReadEvent(const std::string& name, VantorRegisterEventEmitterBase* emitter);
    RegisterEventSource* setRegisterUpdateEvent(const std::string& name, const std::string& description);
    RegisterEventSource* setRegisterUpdateEvent(const std::string& name, VantorRegisterEventEmitterBase* emitter);
    void clearRegisterReadEvent() { currentReadEvent_ = nullptr; }
    void clearRegisterUpdateEvent() { currentUpdateEvent_ = nullptr; }
    void finalizeRegisterReadEvents();
    void finalizeRegisterUpdateEvents();
    const std::map<uint64_t, RegisterEmitters>& registerEmitters() const { return registerEmitters_; }
    // The component-side names of the declarations above: attaching a register event source
    // makes it current with its emitter; completing finalizes every pending one.
    RegisterEventSource* attachRegisterReadEventSource(const std::string& name, VantorRegisterEventEmitterBase* e) {
        return setRegisterReadEvent(name, e);
    }
    RegisterEventSource* attachRegisterUpdateEventSource(const std::string& name, VantorRegisterEventEmitterBase* e) {
        return setRegisterUpdateEvent(name, e);
    }
    void completeRegisterReadEventSources() { finalizeRegisterReadEvents(); }
    void completeRegisterUpdateEventSources() { finalizeRegisterUpdateEvents(); }

private:
    RegisterBuilder addRegisterOfType(const std::string& type, const std::string& name, const std::string& description,
                                      uint64_t bitWidth = 0, uint64_t addressOffset = ~uint64_t(0),
                                      uint64_t canonicalRn = ~uint64_t(0));
    ParameterBuilder addParameterOfType(const std::string& type, const std::string& name,
                                        const std::string& description);
    RegisterEventSource* findOrCreateEvent(bool read, const std::string& name);
    void connectEmitter(RegisterEventSource* record, VantorRegisterEventEmitterBase* emitter);
    void finalizeEvent(RegisterEventSource* record, bool isRead);
    VantorErrorCode setRegisterBreakpoint(BreakpointInfo& info);
    VantorErrorCode deleteRegisterBreakpoint(BreakpointInfo& info);

    VantorInstance* instance_;
    std::unique_ptr<VantorInstanceResource> resource_;
    std::unique_ptr<VantorInstanceEvent> event_;
    std::unique_ptr<VantorInstanceBreakpoint> breakpoint_;
    std::unique_ptr<VantorInstanceMemory> memory_;
    std::unique_ptr<VantorInstanceImage> image_;
    std::unique_ptr<VantorInstanceImage_Callback> imageCallback_;
    std::unique_ptr<VantorInstanceStep> step_;
    std::unique_ptr<VantorInstancePerInstanceExecution> perInstanceExecution_;
    std::unique_ptr<VantorInstanceTable> table_;
    std::unique_ptr<VantorInstanceDisassembler> disassembler_;
    std::unique_ptr<VantorInstanceSemihosting> semihosting_;
    ReadDelegate defaultReadDelegate_;
    WriteDelegate defaultWriteDelegate_;
    std::vector<std::unique_ptr<RegisterEventSource>> readEventSources_;
    std::vector<std::unique_ptr<RegisterEventSource>> updateEventSources_;
    RegisterEventSource* currentReadEvent_ = nullptr;
    RegisterEventSource* currentUpdateEvent_ = nullptr;
    BreakpointDelegate breakpointSetDelegate_;
    BreakpointDelegate breakpointDeleteDelegate_;
    std::map<uint64_t, RegisterEmitters> registerEmitters_;
};

}  // namespace r0main
}  // namespace vantor
