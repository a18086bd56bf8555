/*
 * Carries messages between the instances of the process by looking up the destination id in a
 * table of connections and calling the receiver in the sender's own thread. One mutex guards the
 * connections, names, listeners, running state and delivery counts; it is released before a
 * receiver or listener is called, so these may call back into the transport. The registry handlers
 * work the same way: they decide under the lock and respond after it. A connection can exist
 * without being registered, and then gets responses but no requests.
 */
#include "outside/hobframework/hob_vantor.h"

#include "debug/vantor/u64json.h"
#include "debug/vantor/u64json_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace hob {

using namespace vantor::r0main;

// One instance's end of the transport: what it sends goes to the router, what is addressed to
// it goes to its receiver.
class vantor_transport::connection : public VantorInterface
{
public:
    connection(vantor_transport& hub, VantorInterface* receiver, uint64_t id) : hub_(hub), receiver_(receiver), id_(id) {}
    void vantorHandleMessage(const uint64_t* message) override { hub_.route(message); }
    VantorErrorCode vantorProcessMessages(bool) override { return E_current_thread_does_not_have_a_message_queue; }
    // Connecting through an existing connection makes a further, independent one at the transport,
    // with its own id.
    VantorInterface* vantorConnect(VantorInterface* receiver, uint64_t* id) override { return hub_.vantorConnect(receiver, id); }
    void vantorDisconnect(VantorInterface* c) override { hub_.vantorDisconnect(c); }
    bool vantorSubscribeSimulationTime(VantorSimulationTimeListener* l) override { return hub_.vantorSubscribeSimulationTime(l); }
    void vantorUnsubscribeSimulationTime(VantorSimulationTimeListener* l) override { hub_.vantorUnsubscribeSimulationTime(l); }
    void deliver(const uint64_t* message) { receiver_->vantorHandleMessage(message); }
    uint64_t id() const { return id_; }
    // Deliveries under way, counted under the transport's mutex: a closing connection waits for
    // them, so its receiver is never called after vantorDisconnect returned.
    int inFlight = 0;

private:
    vantor_transport& hub_;
    VantorInterface* receiver_;
    uint64_t id_;
};

namespace {

// The connections this thread is delivering to, innermost last: an instance that closes its
// connection from within its own handler must not wait for itself.
thread_local std::vector<const void*> t_delivering;

} // namespace

namespace {

// The texts below are given to the decoder next to their handlers, so the argument names in them
// have to match the keys which the handlers read.
const char* const kRegisterInfo =
    "{\"args\": {\"instId\": {\"description\": \"Id of the global instance (0).\", \"type\": \"NumberU64\"}, "
    "\"instName\": {\"description\": \"Name to register the calling instance under.\", \"type\": \"String\"}, "
    "\"makeUnique\": {\"description\": \"Append _<n> when the name is taken.\", \"optional\": true, \"type\": "
    "\"Boolean\"}}, \"description\": \"Registers the calling instance.\", \"errors\": [\"E_invalid_instName\", "
    "\"E_instance_already_registered\"], \"retval\": {\"description\": \"The id and name given.\", \"type\": "
    "\"InstanceInfo\"}}";
const char* const kUnregisterInfo =
    "{\"args\": {\"instId\": {\"description\": \"Id of the global instance (0).\", \"type\": \"NumberU64\"}}, "
    "\"description\": \"Unregisters the calling instance.\", \"errors\": [\"E_unknown_instance_id\"], \"retval\": "
    "{\"description\": \"Nothing.\", \"type\": \"Null\"}}";
const char* const kGetListInfo =
    "{\"args\": {\"getProperties\": {\"description\": \"Include each instance's properties.\", \"optional\": true, "
    "\"type\": \"Boolean\"}, \"instId\": {\"description\": \"Id of the global instance (0).\", \"type\": "
    "\"NumberU64\"}, \"prefix\": {\"description\": \"Only instances whose names begin with this text.\", "
    "\"optional\": true, \"type\": \"String\"}}, \"description\": \"The registered instances.\", \"errors\": [], "
    "\"retval\": {\"description\": \"Instances in id order.\", \"type\": \"InstanceInfo[]\"}}";

} // namespace

vantor_transport::vantor_transport()
{
    // The global instance has to connect first, because ids are given out from 0 and vantorConnect
    // treats id 0 as the registry's own.
    global_.reset(new VantorInstance(this, globalInstanceName(), VantorInstance::GlobalInstanceTag()));
    VantorFunctionDecoder& d = global_->decoder();
    // The registry functions have to be in place before the simulation-time instance is made
    // below, since that one registers itself by calling them.
    d.registerFunction(this, "instanceRegistry_registerInstance", &vantor_transport::handleRegister, kRegisterInfo,
                       "framework.GlobalInstance");
    d.registerFunction(this, "instanceRegistry_unregisterInstance", &vantor_transport::handleUnregister,
                       kUnregisterInfo, "framework.GlobalInstance");
    d.registerFunction(this, "instanceRegistry_getList", &vantor_transport::handleGetList, kGetListInfo,
                       "framework.GlobalInstance");
    // The next connection: the step service finds it as instance 1.
    simulationTime_.reset(new simulation_time_instance(this));
}

vantor_transport::~vantor_transport()
{
    // Released before the global instance, so that the registry is still there to answer when this
    // instance unregisters.
    simulationTime_.reset();
    global_.reset();
}

void vantor_transport::vantorHandleMessage(const uint64_t* message)
{
    route(message);
}

VantorErrorCode vantor_transport::vantorProcessMessages(bool)
{
    // Delivery happens within route(), in the thread that sends, so there is no queue to work
    // through here.
    return E_current_thread_does_not_have_a_message_queue;
}

VantorInterface* vantor_transport::vantorConnect(VantorInterface* receiver, uint64_t* connectionId)
{
    if (!receiver)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids name callers in the upper half of request ids: they must fit in 32 bits.
    if (nextId_ >= 0xE0000000u)
        return nullptr;
    // Ids only grow and are not given out again after a disconnect, so a late message for a closed
    // instance cannot reach a newer one.
    uint64_t id = nextId_++;
    entry& e = entries_[id];
    e.conn = std::make_shared<connection>(*this, receiver, id);
    // The global instance cannot ask a registry to register it, being the registry itself, so its
    // entry and name are filled in here.
    if (id == 0) {
        e.name = globalInstanceName();
        e.registered = true;
        names_[e.name] = 0;
    }
    if (connectionId)
        *connectionId = id;
    return e.conn.get();
}

void vantor_transport::vantorDisconnect(VantorInterface* c)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.conn.get() != c)
            continue;
        // This copy keeps the connection alive after its entry is erased, as the wait below still
        // reads its counter.
        std::shared_ptr<connection> conn = it->second.conn;
        if (it->second.registered)
            names_.erase(it->second.name);
        // Erased before the wait: from here on route() finds no entry, so the number of deliveries
        // under way can only fall.
        entries_.erase(it);
        // Counts how often this thread itself is inside the connection's handler. With two nested
        // deliveries here and one in another thread, inFlight is 3 and mine is 2, so the wait
        // lasts until the other thread is done. A plain wait for 0 would never end.
        const int mine = int(std::count(t_delivering.begin(), t_delivering.end(), conn.get()));
        delivered_.wait(lock, [&] { return conn->inFlight <= mine; });
        return;
    }
}

bool vantor_transport::vantorSubscribeSimulationTime(VantorSimulationTimeListener* listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener)
        listeners_.insert(listener);
    // Read under the same lock that adds the listener, so a change is either in this result or
    // reported to the listener afterwards. A null listener just reads the state.
    return running_;
}

void vantor_transport::vantorUnsubscribeSimulationTime(VantorSimulationTimeListener* listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(listener);
}

void vantor_transport::setSimulationTimeRunning(bool running)
{
    std::vector<VantorSimulationTimeListener*> told;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reporting the same state twice tells the listeners nothing, so they hear changes only.
        if (running_ == running)
            return;
        running_ = running;
        // The listeners are copied so that they can be called without the mutex; one that
        // subscribes or asks for the state from its callback would otherwise lock up.
        told.assign(listeners_.begin(), listeners_.end());
    }
    for (VantorSimulationTimeListener* l : told)
        l->simulationTimeRunningChanged(running);
}

bool vantor_transport::isSimulationTimeRunning()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void vantor_transport::route(const uint64_t* message)
{
    if (!message)
        return;
    // The top byte of the first word is the kind of message and the low 48 bits are its size in
    // words: 0xE000000000000005 gives kind 0xE0 and size 5. Fewer than three words are refused
    // because the destination is read from the third.
    uint64_t head = message[0];
    unsigned kind = unsigned(head >> 56);
    uint64_t size = head & u64json::kLow48;
    if ((kind != 0xE0 && kind != 0xE1 && kind != 0xE2) || size < 3) {
        global_->logger().error("Transport dropped a message that is not a request, notification or response "
                                "(head 0x%016llx).\n",
                                (unsigned long long)head);
        return;
    }
    uint64_t dest = message[2];
    std::shared_ptr<connection> target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(dest);
        // Requests reach registered instances only; responses also reach one still registering.
        if (it != entries_.end() && (kind == 0xE2 || it->second.registered)) {
            target = it->second.conn;
            // Counted under the same lock as the lookup. A disconnect therefore either removed the
            // entry before, and nothing is delivered, or sees this delivery and waits for it.
            ++target->inFlight;
        }
    }
    if (target) {
        t_delivering.push_back(target.get());
        // Done in a destructor so that the count also falls when the receiver throws; a count left
        // too high would block the connection's disconnect for good. The guard is declared after
        // target, so the connection still exists when it runs.
        struct done_guard
        {
            vantor_transport& hub;
            connection& conn;
            ~done_guard()
            {
                t_delivering.pop_back();
                {
                    std::lock_guard<std::mutex> lock(hub.mutex_);
                    --conn.inFlight;
                }
                hub.delivered_.notify_all();
            }
        } guard{*this, *target};
        target->deliver(message);
        return;
    }
    // Nobody waits for an answer to the other kinds, so without a destination they are dropped
    // silently.
    if (kind != 0xE0)
        return;
    // The caller waits for this request: it gets an answer from here.
    VantorU64JsonWriter w;
    // The upper half of the request id is the caller's instance id, so the error is addressed to
    // it: request id 0x0000000500000002 goes back to instance 5.
    VantorU64JsonWriter::MessageScope scope(w, message[1] >> 32);
    scope.setRequestId(message[1]);
    scope.setError(E_unknown_instance_id, "Unknown instance id " + std::to_string(dest) + ".");
    scope.close();
    if ((message[1] >> 32) != dest)
        route(w.data());
}

void vantor_transport::handleRegister(VantorReceivedRequest& request)
{
    std::string name;
    request.getArg(VantorU64JsonKey("instName"), name);
    bool makeUnique = false;
    request.getOptionalArg(VantorU64JsonKey("makeUnique"), makeUnique);
    uint64_t caller = request.getCallerInstanceId();
    if (name.empty()) {
        request.respondError(E_invalid_instName, "Invalid instance name (empty).");
        return;
    }
    // The outcome is only noted under the lock and answered after it. A response travels through
    // route(), which takes the same mutex, so responding inside the block would deadlock.
    enum { accepted, noConnection, registeredBefore, nameTaken } outcome = accepted;
    std::string given = name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(caller);
        if (it == entries_.end()) {
            outcome = noConnection;
        } else if (it->second.registered) {
            outcome = registeredBefore;
        } else {
            // The number is put after the name asked for, not after the last attempt: with "cpu"
            // and "cpu_1" taken, "cpu" becomes "cpu_2". Without makeUnique the loop ends at once
            // and a taken name is refused below.
            for (uint64_t n = 1; names_.count(given) && makeUnique; ++n)
                given = name + "_" + std::to_string(n);
            if (names_.count(given)) {
                outcome = nameTaken;
            } else {
                // The entry and the name table change together under the lock; disconnect and
                // unregister rely on the entry's name to find the one to free.
                it->second.registered = true;
                it->second.name = given;
                names_[given] = caller;
            }
        }
    }
    switch (outcome) {
    case noConnection:
        request.respondError(E_unknown_instance_id, "Calling instance has no connection.");
        return;
    case registeredBefore:
        request.respondError(E_instance_already_registered, "Instance is already registered.");
        return;
    case nameTaken:
        request.respondError(E_instance_already_registered, "Instance name '" + name + "' is already registered.");
        return;
    case accepted:
        break;
    }
    VantorU64JsonWriter& w = request.beginResponse();
    {
        VantorU64JsonWriter::ObjectScope o(w);
        o.addMember("instId").putU64(caller);
        // The caller has to use the name returned here, as it can differ from the one it asked
        // for.
        o.addMember("instName").putString(given);
    }
    request.sendResponse();
}

void vantor_transport::handleUnregister(VantorReceivedRequest& request)
{
    uint64_t caller = request.getCallerInstanceId();
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(caller);
        // Instance 0 cannot be unregistered, because every registry call needs it as destination.
        if (caller != 0 && it != entries_.end() && it->second.registered) {
            names_.erase(it->second.name);
            // Only the registration ends. The connection stays in the table, so the response to
            // this very request still arrives and the instance can register again under the same
            // id.
            it->second.registered = false;
            it->second.name.clear();
            found = true;
        }
    }
    if (!found) {
        request.respondError(E_unknown_instance_id, "Calling instance is not registered.");
        return;
    }
    request.respondVoid();
}

void vantor_transport::handleGetList(VantorReceivedRequest& request)
{
    std::string prefix;
    request.getOptionalArg(VantorU64JsonKey("prefix"), prefix);
    bool getProperties = false;
    request.getOptionalArg(VantorU64JsonKey("getProperties"), getProperties);
    std::vector<InstanceInfo> list;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : entries_) {
            // An empty prefix matches every name, and a name shorter than the prefix does not
            // match. The map is ordered by id, which gives the list its order.
            if (!e.second.registered || e.second.name.compare(0, prefix.size(), prefix) != 0)
                continue;
            InstanceInfo info;
            info.instId = e.first;
            info.instName = e.second.name;
            list.push_back(std::move(info));
        }
    }
    if (getProperties) {
        // Asked for after the lock is released: each query is itself a request through route(),
        // which needs the mutex.
        for (InstanceInfo& info : list) {
            // An instance that went away meanwhile is listed without properties.
            global_->client().instanceGetProperties(info.instId, info.properties);
        }
    }
    VantorU64JsonWriter& w = request.beginResponse();
    {
        VantorU64JsonWriter::ArrayScope a(w);
        for (const InstanceInfo& info : list)
            toU64Json(a.addElement(), info);
    }
    request.sendResponse();
}

rezoza::CAInterface* ca_vantor_interface::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName)
        return nullptr;
    // The object also answers to the name of the base interface, so a caller holding any interface
    // name of the two gets the same pointer.
    if (std::strcmp(ifName, interfaceName()) != 0 && std::strcmp(ifName, rezoza::CAInterface::IFNAME()) != 0)
        return nullptr;
    // A caller that needs a newer revision than this one gets null, and actualRev is then left
    // untouched.
    if (minRev > interfaceRevision())
        return nullptr;
    if (actualRev)
        *actualRev = interfaceRevision();
    return this;
}

vantor_transport* hob_get_vantor_transport()
{
    // Never destroyed: instances of late-destroyed components still unregister through it.
    static vantor_transport* t = new vantor_transport();
    return t;
}

} // namespace hob
