#include "peripherals/network/vep_backend.h"

#include "framework/component/component.h"
#include "framework/host/mutex.h"
#include "gen/simcontrol/async_signal.h"

VEPBackend::VEPBackend(mn::SimulationContext* context, mn::Component& hostBridge, VirtualEthernet& eth,
                       int32_t offload)
    : hostBridge_(hostBridge), eth_(eth), async_(new mn::AsyncSignal("async", context)), offload_(offload)
{
    async_->async_callback.signal.bindBehaviour<&VEPBackend::drainReceived>(this);
}

VEPBackend::~VEPBackend()
{
    stop();
    async_->close();
    received_.clear();
}

void VEPBackend::start()
{
    stop();
    prepare();
    worker_.reset(new std::thread(&VEPBackend::run, this));
    const pthread_t handle = worker_->native_handle();
    mn::setThreadName(&handle, "KY VEPBackend");
}

void VEPBackend::stop()
{
    if (!worker_)
        return;
    stopRequested_.store(true, std::memory_order_release);
    wake();
    worker_->join();
    worker_.reset();
    stopRequested_.store(false, std::memory_order_release);
    received_.clear();
}

void VEPBackend::run()
{
    while (!stopRequested())
        poll();
}

bool VEPBackend::queueReceived(const uint8_t* frame, uint32_t length)
{
    if (!received_.push(frame, length))
        return false;
    async_->requestCallback();
    return true;
}

void VEPBackend::warnFromWorker(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(messagesLock_);
        messages_.push_back(text);
    }
    async_->requestCallback();
}

void VEPBackend::drainReceived()
{
    std::vector<std::string> messages;
    {
        std::lock_guard<std::mutex> lock(messagesLock_);
        messages.swap(messages_);
    }
    for (const std::string& m : messages)
        warningStream() << m << std::flush;
    received_.drain([this](const uint8_t* bytes, uint32_t length) {
        if (eth_.sendToMaster.isUnbound())
            return;
        EthernetFrame frame(bytes, static_cast<int32_t>(length));
        eth_.sendToMaster(&frame);
    });
}

std::ostream& VEPBackend::prefixed(std::ostream& stream)
{
    const std::string name = hostBridge_.getFullName();
    const size_t dot = name.find('.');
    stream << (dot == std::string::npos ? name : name.substr(dot + 1)) << ": ";
    return stream;
}

std::ostream& VEPBackend::errorStream() { return prefixed(hostBridge_.errorStream()); }
std::ostream& VEPBackend::warningStream() { return prefixed(hostBridge_.warningStream()); }
std::ostream& VEPBackend::infoStream() { return prefixed(hostBridge_.infoStream()); }
