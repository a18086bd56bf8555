#include "peripherals/network/user_net.h"

#include "peripherals/network/ethernet_frame.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <string>

UserNet::UserNet(mn::SimulationContext* context, mn::Component& hostBridge, const std::string& subnet,
                 const std::string& ports, const std::string& options, VirtualEthernet& eth, int32_t offload)
    : VEPBackend(context, hostBridge, eth, offload & ~16), subnetText_(subnet), portsText_(ports), options_{options}
{
}

UserNet::~UserNet()
{
    // The run ends: frames the guest sent while the network ran still go (a program that sends
    // and exits at once was told they went), on this thread now that the worker has stopped.
    const bool wasRunning = running();
    stop();
    if (wasRunning && stack_)
        transmit_.drain([this](const uint8_t* bytes, uint32_t length) { takeFromGuest(bytes, length); });
    stack_.reset();
    world_.reset();
    if (wakeEvent_ >= 0)
        ::close(wakeEvent_);
}

bool UserNet::open()
{
    const std::string text = options_.empty() ? std::string() : options_.front();
    options_ = usernet::splitOptions(text);
    wakeEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeEvent_ < 0) {
        errorStream() << "Unable to establish inter-thread communication" << std::flush;
        return false;
    }
    return true;
}

void UserNet::prepare()
{
    stack_.reset();
    world_.reset();
    transmit_.clear();
    world_.reset(new UserNetWorld(*this));
    stack_.reset(new UserNetProxy::Stack(*world_, options_, static_cast<uint32_t>(offload())));

    usernet::Subnet subnet;
    if (!usernet::parseSubnet(subnetText_, subnet))
        warningStream() << "Unable to parse subnet specifier '" << subnetText_ << "', using default '172.20.51.0/24'."
                        << std::flush;
    stack_->ipv4.set_subnet(subnet.network, subnet.prefix);
    std::memcpy(stack_->ethernet.mac, defaultMacPrefix, 3);
    std::memset(stack_->ethernet.mac + 3, 0xFF, 3);
    stack_->ethernet.mac[3] = 0xEF;

    const usernet::Resolver resolver = usernet::readResolvConf(resolverFile_);
    for (uint32_t server : resolver.servers)
        stack_->ipv4.add_dns_server(server);
    stack_->domain_search_list = resolver.domains;

    const std::vector<usernet::PortForward> forwards = usernet::parsePortForwards(
        portsText_, subnet.network, [this](const std::string& w) { warningStream() << w << std::flush; });
    std::string opened = usernet::openPortForwards(
        forwards,
        [this](const usernet::PortForward& f) {
            return world_->addListener(f.hostAddress, f.hostPort, f.guestAddress, f.guestPort);
        },
        [this](const std::string& text) { infoStream() << text << std::flush; });
    std::lock_guard<std::mutex> lock(portsMutex_);
    actualPorts_ = std::move(opened);
}

void UserNet::poll()
{
    if (!world_)
        return;
    world_->runOnce(wakeEvent_);
    // The guest's frames are taken a batch at a time with the host's sockets served in between:
    // a long burst taken whole leaves the replies it draws unread until a socket's buffer
    // overflows. With frames left over the next round does not wait.
    uint32_t taken = 0;
    transmit_.drain([this, &taken](const uint8_t* bytes, uint32_t length) {
        if (taken == kFramesPerRound)
            return false;
        ++taken;
        takeFromGuest(bytes, length);
        return true;
    });
    sendRoomMade();
    if (!transmit_.empty())
        world_->limitWait(world_->now());
}

void UserNet::takeFromGuest(const uint8_t* bytes, uint32_t length)
{
    // The setting the driver agreed before it sent this frame holds for it.
    if (offloadChanged_.load(std::memory_order_acquire) && offloadChanged_.exchange(false))
        stack_->setOffload(static_cast<uint32_t>(newOffload_.load(std::memory_order_relaxed)));
    UserNetProxy::packet_reader frame(bytes, static_cast<int32_t>(length));
    stack_->ethernet.input(frame);
    stack_->empty_deferred_deletion();
}

// The worker runs from the start of the run (the stack listens on the port forwards before the
// guest's driver is up), so the setting the driver agrees is handed to the running stack, not
// kept for the next start.
bool UserNet::setOffload(int value)
{
    VEPBackend::setOffload(value);
    newOffload_.store(value, std::memory_order_relaxed);
    offloadChanged_.store(true, std::memory_order_release);
    return true;
}

// A frame too long for the ring is never waited for: it is refused at once, and told.
bool UserNet::hasSendRoom(uint32_t length, bool plenty)
{
    if (length == 0 || length > FrameRing::kMaxPayload)
        return true;
    return transmit_.roomFor(length) && (!plenty || transmit_.usedBytes() <= FrameRing::kSpace / 2);
}

bool UserNet::sendFrame(const uint8_t* frame, uint32_t length, uint32_t* sentLength)
{
    tooLong_ = length > FrameRing::kMaxPayload;
    if (tooLong_)
        return false;
    uint8_t* room = transmit_.reserve(length);
    if (!room)
        return false;
    std::memcpy(room, frame, length);
    transmit_.commit(length);
    wake();
    if (sentLength)
        *sentLength = length;
    return true;
}

void UserNet::wake()
{
    const uint64_t one = 1;
    if (wakeEvent_ >= 0)
        (void)!::write(wakeEvent_, &one, sizeof one);
}

std::string UserNet::sendFailure()
{
    if (tooLong_)
        return "it is longer than the " + std::to_string(FrameRing::kMaxPayload) + " bytes the user-mode network takes";
    return "the user-mode network's transmit queue had no room for it";
}
