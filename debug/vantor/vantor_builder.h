// Owns the service parts of one instance and creates each on first use, so that an instance
// pays only for the services it offers.
#pragma once

#include <memory>

namespace vantor {
namespace r0main {

class VantorInstance;
class VantorInstanceResource;
class VantorInstanceEvent;
class VantorInstanceBreakpoint;
class VantorInstanceTable;
class VantorInstanceImage;
class VantorInstanceImage_Callback;
class VantorInstanceDisassembler;

class VantorInstanceBuilder {
public:
    explicit VantorInstanceBuilder(VantorInstance* instance);
    VantorInstanceBuilder(const VantorInstanceBuilder&) = delete;
    VantorInstanceBuilder& operator=(const VantorInstanceBuilder&) = delete;
    ~VantorInstanceBuilder();

    VantorInstance* getInstance() const { return instance_; }
    VantorInstanceResource* getResourceService();
    // Made at construction: trace sources and register events attach to it.
    VantorInstanceEvent* getEventService() { return event_.get(); }
    VantorInstanceBreakpoint* getBreakpointService();
    VantorInstanceTable* makeTableService();
    VantorInstanceImage* makeImageService();
    VantorInstanceImage_Callback* makeImageCallbackService();
    VantorInstanceDisassembler* makeDisassemblerService();

private:
    VantorInstance* instance_;
    std::unique_ptr<VantorInstanceResource> resource_;
    std::unique_ptr<VantorInstanceEvent> event_;
    std::unique_ptr<VantorInstanceBreakpoint> breakpoint_;
    std::unique_ptr<VantorInstanceTable> table_;
    std::unique_ptr<VantorInstanceImage> image_;
    std::unique_ptr<VantorInstanceImage_Callback> imageCallback_;
    std::unique_ptr<VantorInstanceDisassembler> disassembler_;
};

}  // namespace r0main
}  // namespace vantor
