// Messages of any content delivered to an instance through the transport: parsing, argument
// reading and the handlers of the resource, memory, execution, step, semihosting, image, event
// (proxies included) and event-buffer services must answer or refuse them, never crash or hang.
#include "debug/vantor/u64json.h"
#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_event_emitter.h"
#include "debug/vantor/vantor_resource.h"
#include "outside/hobframework/hob_vantor.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The SystemC library refers to sc_main, so it has to be defined for the program to link; the
// fuzzer drives the run, so it does nothing. Default visibility lets a shared SystemC library find
// it even where symbols are hidden by default.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[])
{
    return 0;
}

using namespace vantor::r0main;

namespace {

// Strings and numbers go into separate lists of the result. A number is answered with the
// resource's own id, so values of different resources can be told apart.
VantorErrorCode readValue(void*, const ResourceInfo& info, ResourceReadResult& r)
{
    if (info.isString())
        r.strings.push_back("s");
    else
        r.data.push_back(info.rscId);
    return E_ok;
}

VantorErrorCode writeValue(void*, const ResourceInfo&, const ResourceWriteValue&)
{
    return E_ok;
}

// Delegates that touch only the words the service promises: data for byteWidth * count bytes.
VantorErrorCode readMemory(void*, const VantorInstanceMemory::SpaceEntry&, uint64_t, uint64_t byteWidth, uint64_t count,
                           const VantorValueMap&, MemoryReadResult& r)
{
    // Rounds up to whole words: 3 items of 4 bytes are 12 bytes, and (12 + 7) / 8 gives 2 words.
    uint64_t words = (byteWidth * count + 7) / 8;
    if (words > 4096)
        return E_data_size_error;  // keeps runs fast; the service's own cap is tested elsewhere
    r.data.assign(std::size_t(words), 0x5a);
    return E_ok;
}

VantorErrorCode writeMemory(void*, const VantorInstanceMemory::SpaceEntry&, uint64_t address, uint64_t byteWidth,
                            uint64_t count, const VantorValueMap&, const uint64_t* data, MemoryWriteResult& r)
{
    // Adding up the data touches each word the service promised, so a buffer that is too short is
    // read past its end and caught. The sum then picks the outcome: an odd one reports the start
    // address and an error code as a pair in the result, while the call itself still returns E_ok.
    uint64_t sum = 0;
    for (uint64_t i = 0; i < (byteWidth * count + 7) / 8; ++i)
        sum += data[i];
    if (sum & 1) {
        r.error.push_back(address);
        r.error.push_back(E_error_memory_abort);
    }
    return E_ok;
}

VantorErrorCode translate(void*, uint64_t, uint64_t address, uint64_t, MemoryAddressTranslationResult& r)
{
    // Flipping the lowest bit makes the result differ from the input: 0x10 becomes 0x11.
    r.address.push_back(address ^ 1);
    return E_ok;
}

VantorErrorCode sideband(void*, const VantorInstanceMemory::SpaceEntry&, uint64_t address, const VantorValueMap&,
                         const std::vector<std::string>& requested, VantorValueMap& out)
{
    // Answers the names asked for and no others; a name given twice sets the same entry again.
    for (const std::string& name : requested)
        out[name].setU64(address);
    return E_ok;
}

// Written by setExecution and read back by getExecution. It is not reset between inputs.
bool executing = false;

VantorErrorCode setExecution(void*, bool enable)
{
    executing = enable;
    return E_ok;
}

VantorErrorCode getExecution(void*, bool& enable)
{
    enable = executing;
    return E_ok;
}

// Bound to both the remaining-step and the step-counter delegates, so both read 3.
VantorErrorCode stepCount(void*, uint64_t& n, const std::string&)
{
    n = 3;
    return E_ok;
}

VantorErrorCode loadImage(void*, const std::vector<uint8_t>&, const std::string&)
{
    return E_ok;
}

VantorErrorCode makeTickStream(void* emitter, const EventSourceInfo&, EventStream*& out)
{
    // The void pointer must be the emitter bound in Setup. The stream is made by that emitter,
    // which is how events emitted at the end of a run find it.
    out = static_cast<VantorEventEmitterBase*>(emitter)->createStream();
    return E_ok;
}

// An instance on its own transport, with a delegate or entry for the services the messages can
// reach. The order of the members matters: target is built with the address of hub, so hub has to
// be declared before it.
struct Setup
{
    VantorEventEmitterBase ticks;
    hob::vantor_transport hub;
    VantorInstance target{&hub, "component.target"};
    Setup()
    {
        // A short limit, so that a call from the instance that nobody answers holds up a run for a
        // tenth of a second at most.
        target.client().setResponseTimeout(std::chrono::milliseconds(100));
        VantorInstanceResource& s = *target.getBuilder()->getResourceService();
        s.beginResourceGroup("Registers", "", 0);
        // Types and widths are paired by index: r0 has 32 bits, r1 is a string, r2 has no value
        // and r3 has 130 bits, more than two 64-bit words hold.
        const char* types[] = {"", "string", "noValue", ""};
        uint64_t widths[] = {32, 0, 0, 130};
        for (int i = 0; i < 4; ++i) {
            auto& e = s.addResource(types[i], "r" + std::to_string(i), "");
            e.info.bitWidth = widths[i];
            e.readDelegate = VantorInstanceResource::ReadDelegate(nullptr, &readValue);
            e.writeDelegate = VantorInstanceResource::WriteDelegate(nullptr, &writeValue);
        }
        VantorInstanceMemory& m = *target.getBuilder()->getMemoryService();
        m.setReadDelegate(VantorInstanceMemory::MemoryReadDelegate(nullptr, &readMemory));
        m.setWriteDelegate(VantorInstanceMemory::MemoryWriteDelegate(nullptr, &writeMemory));
        m.setTranslateDelegate(VantorInstanceMemory::MemoryTranslateDelegate(nullptr, &translate));
        m.setSidebandInfoDelegate(VantorInstanceMemory::MemorySidebandInfoDelegate(nullptr, &sideband));
        VantorInstanceMemory::SpaceEntry& phys = m.addMemorySpace("Physical");
        // Typed attributes give the memory service a Boolean and a number to check in the
        // arguments of a message.
        phys.attrib["privileged"].type = "Boolean";
        phys.attrib["domain"].type = "NumberU64";
        m.addMemorySpace("High").minAddr = 0x10;
        m.addUsefulAddressTranslation(0, 1, "");
        VantorInstancePerInstanceExecution& e = *target.getBuilder()->getPerInstanceExecutionService();
        e.setExecutionStateSetDelegate(VantorInstancePerInstanceExecution::PerInstanceExecutionSetStateDelegate(
            nullptr, &setExecution));
        e.setExecutionStateGetDelegate(VantorInstancePerInstanceExecution::PerInstanceExecutionGetStateDelegate(
            nullptr, &getExecution));
        VantorInstanceStep& st = *target.getBuilder()->getStepService();
        st.setRemainingStepGetDelegate(VantorInstanceStep::RemainingStepGetDelegate(nullptr, &stepCount));
        st.setStepCounterGetDelegate(VantorInstanceStep::StepCounterGetDelegate(nullptr, &stepCount));
        target.getBuilder()->getSemihostingService()->enableCallExtension();
        // Images are taken from the messages only; nothing names a file to read.
        VantorInstanceImage& img = *target.getBuilder()->getImageService();
        img.setLoadImageDataDelegate(VantorInstanceImage::LoadImageDataDelegate(nullptr, &loadImage));
        img.setMaxImageSize(1 << 20);
        target.getBuilder()->getImageCallbackService();
        EventSourceInfo& tick = target.getBuilder()->getEventService()->addEventSource("TICK");
        tick.addField("N", "uint", 8);
        // Hands &ticks to makeTickStream, which casts it back to the same type. The field "N"
        // declared above is the one filled in when an event is emitted.
        tick.streamCreation = EventSourceInfo::StreamCreation(&ticks, &makeTickStream);
        target.getEventBuffers();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first input and kept for the whole process, so resources, streams and buffers
    // changed by one message are still there for the next.
    static Setup* setup = new Setup();
    std::size_t n = size / 8;
    if (n == 0)
        return 0;
    std::vector<uint64_t> words(n);
    std::memcpy(words.data(), data, n * 8);
    // A transport takes only messages whose length field fits what it received.
    uint64_t t = words[0] & u64json::kLow48;
    // The handler is given a pointer without a size, so this field is its only bound. With five
    // words received, a claim of 0 or 9 becomes 5, while a claim of 3 stays; the upper 16 bits are
    // kept.
    if (t == 0 || t > n)
        words[0] = (words[0] & ~u64json::kLow48) | n;
    // Random ids would hardly ever match the instance, so the third word is set to its id or to 0.
    // The choice comes from data, which the length change above leaves as it was.
    if (n >= 3 && (words[0] >> 56) != 0xE2)
        words[2] = (data[0] & 1) ? setup->target.getInstanceId() : 0;
    setup->hub.vantorHandleMessage(words.data());
    // Input given by the messages is taken again, so runs do not pile it up.
    for (uint64_t fd = 0; fd < 4; ++fd)
        setup->target.getBuilder()->getSemihostingService()->readInput(fd, 0, 5);
    // Events reach the streams and buffers the messages made.
    if (setup->ticks.hasStreams()) {
        // Skipped until some message has made a stream. The field has to be added between
        // beginEvent and emitEvent.
        setup->ticks.beginEvent(n);
        setup->ticks.addFieldU64("N", n);
        setup->ticks.emitEvent();
    }
    return 0;
}
