#include "debug/vantor/vantor_builder.h"

#include "debug/vantor/vantor_instance.h"
#include "debug/vantor/vantor_resource.h"
#include "debug/vantor/vantor_services.h"

namespace vantor {
namespace r0main {

VantorInstanceBuilder::VantorInstanceBuilder(VantorInstance* instance)
    : instance_(instance), event_(new VantorInstanceEvent(instance)) {}

VantorInstanceBuilder::~VantorInstanceBuilder() {
    // Services that point at the event service go before it.
    if (instance_ && instance_->getEventService() == event_.get()) instance_->setEventService(nullptr);
    disassembler_.reset();
    imageCallback_.reset();
    image_.reset();
    table_.reset();
    breakpoint_.reset();
    resource_.reset();
    event_.reset();
}

VantorInstanceResource* VantorInstanceBuilder::getResourceService() {
    if (!resource_) resource_.reset(new VantorInstanceResource(instance_));
    return resource_.get();
}

VantorInstanceBreakpoint* VantorInstanceBuilder::getBreakpointService() {
    if (!breakpoint_) {
        breakpoint_.reset(new VantorInstanceBreakpoint(instance_));
        breakpoint_->setEventService(event_.get());
    }
    return breakpoint_.get();
}

VantorInstanceTable* VantorInstanceBuilder::makeTableService() {
    if (!table_) table_.reset(new VantorInstanceTable(instance_));
    return table_.get();
}

VantorInstanceImage* VantorInstanceBuilder::makeImageService() {
    if (!image_) image_.reset(new VantorInstanceImage(instance_));
    return image_.get();
}

VantorInstanceImage_Callback* VantorInstanceBuilder::makeImageCallbackService() {
    if (!imageCallback_) imageCallback_.reset(new VantorInstanceImage_Callback(instance_));
    return imageCallback_.get();
}

VantorInstanceDisassembler* VantorInstanceBuilder::makeDisassemblerService() {
    if (!disassembler_) disassembler_.reset(new VantorInstanceDisassembler(instance_));
    return disassembler_.get();
}

}  // namespace r0main
}  // namespace vantor
