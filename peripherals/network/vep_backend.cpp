/*
 * Frames from the host cross here from a worker thread to the simulation thread. The worker loops
 * in poll, puts frames in a ring and requests an async callback; that callback runs drainReceived,
 * which hands them to the Ethernet port. Warnings and send grants travel by the same callback.
 * Waiting for room works in both directions through a flag that one side raises and the other
 * takes down.
 */
#include "peripherals/network/vep_backend.h"

#include "framework/component/component.h"
#include "framework/host/mutex.h"
#include "gen/simcontrol/async_signal.h"

VEPBackend::VEPBackend(mn::SimulationContext* context, mn::Component& hostBridge, VirtualEthernet& eth,
                       int32_t offload)
    : hostBridge_(hostBridge), eth_(eth), async_(new mn::AsyncSignal("async", context)), offload_(offload)
{
    async_->async_callback.signal.bindBehaviour<&VEPBackend::drainReceived>(this);
    async_->setUrgent(true);  // the device's driver may be polling for these frames
}

VEPBackend::~VEPBackend()
{
    // By now virtual calls no longer reach the derived class, so a backend with its own poll and
    // wake must already have called stop in its own destructor, as VEPTun does.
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
    // Set before wake, so that a worker roused from poll finds the flag when run tests it again.
    stopRequested_.store(true, std::memory_order_release);
    wake();
    worker_->join();
    worker_.reset();
    stopRequested_.store(false, std::memory_order_release);
    // The worker is joined, so nothing can push while the ring is emptied; frames not yet
    // delivered are discarded.
    received_.clear();
}

void VEPBackend::run()
{
    while (!stopRequested())
        poll();
}

bool VEPBackend::queueReceived(const uint8_t* frame, uint32_t length)
{
    if (!received_.push(frame, length)) {
        // Three failed pushes before a drain give one framesLost(3); dropped_ keeps the running
        // total.
        lost_.fetch_add(1, std::memory_order_relaxed);
        dropped_.fetch_add(1, std::memory_order_relaxed);
        async_->requestCallback();
        return false;
    }
    async_->requestCallback();
    return true;
}

bool VEPBackend::receiveRoom(uint32_t length)
{
    if (received_.roomFor(length))
        return true;
    // Raise the flag, then look again; drainReceived frees room, then reads the flag. The fences
    // on both sides keep that order.
    roomWanted_.store(true, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The drain may have made room between the two looks.
    if (received_.roomFor(length)) {
        roomWanted_.store(false, std::memory_order_relaxed);
        return true;
    }
    return false;
}

// The worker's look at the wanted flag and the simulation thread's second look at the room
// pair up as receiveRoom does: one of them sees the other, so a device never waits unheard.
bool VEPBackend::sendRoom(uint32_t length)
{
    if (hasSendRoom(length, false))
        return true;
    // Stored ahead of the flag, so a worker that sees the flag also sees this length.
    sendWantedLength_.store(length, std::memory_order_relaxed);
    sendWanted_.store(true, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (hasSendRoom(length, false)) {
        sendWanted_.store(false, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void VEPBackend::sendRoomMade()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!sendWanted_.load(std::memory_order_seq_cst) ||
        !hasSendRoom(sendWantedLength_.load(std::memory_order_relaxed), true))
        return;
    // The exchange lets one side only claim the request, so one wait yields at most one grant.
    if (sendWanted_.exchange(false, std::memory_order_seq_cst)) {
        sendGranted_.store(true, std::memory_order_release);
        async_->requestCallback();
    }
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
    // Printed outside the lock, so the worker can queue more meanwhile.
    for (const std::string& m : messages)
        warningStream() << m << std::flush;
    if (draining_)
        return;  // asked again from inside a delivery: the drain under way goes on
    draining_ = true;
    if (sendGranted_.exchange(false, std::memory_order_acquire) && !eth_.sendReady.isUnbound())
        eth_.sendReady();
    if (const uint32_t lost = lost_.exchange(0, std::memory_order_relaxed))
        if (!eth_.framesLost.isUnbound())
            eth_.framesLost(lost);
    received_.drain([this](const uint8_t* bytes, uint32_t length) {
        // True consumes the frame: with no receiver bound, the ring is emptied unread.
        if (eth_.sendToMaster.isUnbound())
            return true;
        if (!eth_.canReceive.isUnbound() && !eth_.canReceive(length))
            return false;  // held until the device has room
        EthernetFrame frame(bytes, static_cast<int32_t>(length));
        eth_.sendToMaster(&frame);
        return true;
    });
    draining_ = false;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (roomWanted_.exchange(false, std::memory_order_seq_cst))
        wake();
}

std::ostream& VEPBackend::prefixed(std::ostream& stream)
{
    const std::string name = hostBridge_.getFullName();
    // Drops the first path element: "a.b.c" prints as "b.c: ", while "a" stays whole.
    const size_t dot = name.find('.');
    stream << (dot == std::string::npos ? name : name.substr(dot + 1)) << ": ";
    return stream;
}

std::ostream& VEPBackend::errorStream() { return prefixed(hostBridge_.errorStream()); }
std::ostream& VEPBackend::warningStream() { return prefixed(hostBridge_.warningStream()); }
std::ostream& VEPBackend::infoStream() { return prefixed(hostBridge_.infoStream()); }
