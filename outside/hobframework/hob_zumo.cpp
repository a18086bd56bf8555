/*
 * Joins the ZUMO adapters and their debug server to the simulation. Run and stop requests go to
 * the controller, its state changes come back to the adapters, and work from debugger threads is
 * queued until the simulation thread drains it. zumo_configure has to come before zumo_start,
 * which must be called on the simulation thread because it records that thread's id.
 * zumo_simulation_ended and zumo_stop both end the queue, so that no debugger thread stays blocked
 * on it.
 */
#include "outside/hobframework/hob_zumo.h"

#include "framework/component/scheduler_interface.h"
#include "outside/hobframework/hob_internal.h"
#include "outside/hobframework/zumo_server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace hob {

namespace {

using namespace rezoza;

const char kSystemName[] = "Dorn_Kestr_Plxv8R";

// The engine behind "zumoExec": run and stop go to the controller, whose state changes come back
// as mode changes for every adapter; work handed over by a debugger thread runs on the simulation
// thread, while it runs (a scheduler callback) or while it is held (the controller's stopped loop).
class zumo_engine : public hob_simcontrol_listener_if, public mn::v1_scheduler::SchedulerCallback, public zumo_server_owner
{
public:
    zumo_engine()
    {
        // The adapters reach the engine through this port alone. Stepping by cycles is bound but
        // refused, and a system property reads as an empty string.
        port.run.bindBehaviour<&zumo_engine::runSimulation>(this);
        port.stop.bindBehaviour<&zumo_engine::stopSimulation>(this);
        port.stepCycle.bindFunction(this, [](void*, uint64_t) { return ZUMO_STATUS_ArgNotSupported; });
        port.reset.bindBehaviour<&zumo_engine::resetSimulation>(this);
        port.getSystemProperty.bindFunction(this, [](void*, const std::string&) { return std::string(); });
        port.getTargetInfo.bindBehaviour<&zumo_engine::targetInfo>(this);
        port.getExecMode.bindBehaviour<&zumo_engine::execMode>(this);
        port.runRunnable.bindBehaviour<&zumo_engine::runRunnable>(this);
        port.getProxyingOK.bindBehaviour<&zumo_engine::proxyingOK>(this);
    }

    // ---- "zumoExec"

    ZumoReturn_t runSimulation()
    {
        hob_simcontrol_if* c = current_controller();
        if (!c || ended.load())
            return ZUMO_STATUS_TargetNotResponding;
        c->run();
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t stopSimulation()
    {
        hob_simcontrol_if* c = current_controller();
        if (!c || ended.load())
            return ZUMO_STATUS_TargetNotResponding;
        c->stop();
        return ZUMO_STATUS_OK;
    }
    // The whole system is reset through the top's control protocol on the simulation thread,
    // while it is held; the adapters then tell their clients the reset is done.
    ZumoReturn_t resetSimulation(uint32_t level)
    {
        mn::MNControlProtocol* c = control;
        if (!c || c->reset.isUnbound())
            return ZUMO_STATUS_CmdNotSupported;
        if (ended.load() || !active.load())
            return ZUMO_STATUS_TargetNotResponding;
        // The mode starts as Run, so a reset is also refused until the controller has reported a
        // stop for the first time.
        if (mode.load() != ZUMO_EXECMODE_Stop)
            return ZUMO_STATUS_TargetBusy;
        struct reset_work : mn::Runnable
        {
            mn::MNControlProtocol* control;
            int level;
            reset_work(mn::MNControlProtocol* c, int l) : control(c), level(l) {}
            ZumoReturn_t run() override
            {
                control->reset(level);
                return ZUMO_STATUS_OK;
            }
        } work(c, static_cast<int>(level));
        // Returns once the reset has run, or with an error when the simulation ended first; in
        // that case the adapters are not told of a reset.
        const ZumoReturn_t s = runRunnable(work);
        if (s != ZUMO_STATUS_OK)
            return s;
        if (!port.callbackReset.isUnbound())
            port.callbackReset(level);
        return ZUMO_STATUS_OK;
    }
    uint32_t execMode() { return mode.load(); }
    // True only for a call from another thread between zumo_start and the end. On the simulation
    // thread itself, queued work would wait for the very thread that has to run it.
    bool proxyingOK() { return active.load() && std::this_thread::get_id() != simulation_thread; }
    ZumoReturn_t targetInfo(Zumo* who, ZumoTargetInfo_t* info)
    {
        // The lock is needed because zumo_start fills the table while the engine is already
        // active.
        std::lock_guard<std::mutex> lock(targets_lock);
        auto it = infos.find(who);
        if (it == infos.end() || !info)
            return ZUMO_STATUS_CmdNotSupported;
        *info = it->second;
        return ZUMO_STATUS_OK;
    }

    ZumoReturn_t runRunnable(mn::Runnable& work)
    {
        // Before the start, after the end and on the simulation thread, the work runs right here
        // in the caller's thread.
        if (!proxyingOK()) {
            work.run();
            return ZUMO_STATUS_OK;
        }
        // Shared by the waiting caller and drain(), so the item outlives whichever of them lets go
        // first. The work it points to still belongs to the caller.
        auto item = std::make_shared<queued>();
        item->work = &work;
        {
            std::lock_guard<std::mutex> lock(queue_lock);
            // Tested under queue_lock, which finish() holds while it sets the flag, so nothing is
            // queued after the end.
            if (ended.load())
                return ZUMO_STATUS_TargetNotResponding;
            queue.push_back(item);
        }
        // Whichever comes first: a callback of the running kernel, or the stopped loop.
        if (mn::v1_scheduler::SchedulerInterfaceForComponents* s = hob_get_curr_scheduler_mapping())
            s->addCallback(this);
        if (hob_simcontrol_if* c = current_controller())
            c->wake();
        std::unique_lock<std::mutex> lock(queue_lock);
        // All callers wait on one condition variable, so each checks its own item, and the end of
        // the simulation releases them all.
        done_changed.wait(lock, [&] { return item->done || ended.load(); });
        if (!item->done) {
            // Taken out of the queue so that a later drain() does not run work whose caller has
            // already returned.
            queue.erase(std::remove(queue.begin(), queue.end(), item), queue.end());
            return ZUMO_STATUS_TargetNotResponding;
        }
        return ZUMO_STATUS_OK;
    }

    // Runs what waits; on the simulation thread only.
    void drain()
    {
        // Several callbacks lead here, and a call from another thread does nothing. As both
        // wake-ups may arrive for one item, the second simply finds the queue empty.
        if (std::this_thread::get_id() != simulation_thread)
            return;
        for (;;) {
            std::shared_ptr<queued> item;
            {
                std::lock_guard<std::mutex> lock(queue_lock);
                if (queue.empty())
                    return;
                item = queue.front();
                queue.pop_front();
            }
            // Run without the lock, so other threads can queue more meanwhile; the loop then picks
            // that up too, oldest first.
            item->work->run();
            std::lock_guard<std::mutex> lock(queue_lock);
            // Set under queue_lock, or the caller could test the flag, miss the notification and
            // sleep on.
            item->done = true;
            done_changed.notify_all();
        }
    }

    void finish()
    {
        // Called from both zumo_simulation_ended and zumo_stop; a second call changes nothing
        // more.
        std::lock_guard<std::mutex> lock(queue_lock);
        ended.store(true);
        active.store(false);
        done_changed.notify_all();
    }

    // ---- the controller's states

    void notify_running() override
    {
        // Stored before the adapters are told, so one that asks for the mode from its callback
        // already reads the new one.
        mode.store(ZUMO_EXECMODE_Run);
        if (!port.callbackModeChangeRun.isUnbound())
            port.callbackModeChangeRun();
    }
    void notify_stopped() override
    {
        mode.store(ZUMO_EXECMODE_Stop);
        if (!port.callbackModeChangeStop.isUnbound())
            port.callbackModeChangeStop();
    }
    void notify_debuggable() override { drain(); }
    void notify_idle() override {}

    // ---- the kernel's callback
    const char* getName() override { return "zumo_engine"; }
    void run() override { drain(); }

    // ---- the server's owner
    void end_simulation() override { hob_end_simulation(); }
    void serve_pending_work() override { drain(); }

    struct queued
    {
        mn::Runnable* work = nullptr;
        bool done = false;
    };

    mn::ZumoExecutionControlProtocolMandrel port;
    mn::MNControlProtocol* control = nullptr; // the top component's, for a reset
    std::atomic<uint32_t> mode{ZUMO_EXECMODE_Run};
    std::atomic<bool> active{false};
    std::atomic<bool> ended{false};
    std::thread::id simulation_thread;
    std::mutex queue_lock;
    std::condition_variable done_changed;
    std::deque<std::shared_ptr<queued>> queue;
    std::mutex targets_lock;
    // Filled by zumo_start with one record per adapter, and looked up by targetInfo with the
    // adapter's address.
    std::map<Zumo*, ZumoTargetInfo_t> infos;
    zumo_server_settings settings;
    std::unique_ptr<zumo_server> server;
    bool listening = false;
};

zumo_engine& engine()
{
    // Never destroyed: adapters of a late teardown may still call through the port.
    static zumo_engine* e = new zumo_engine();
    return *e;
}

} // namespace

void zumo_configure(const zumo_server_settings& settings)
{
    // Read when zumo_start makes the server; a server that is already running does not notice a
    // change.
    engine().settings = settings;
}

mn::ZumoExecutionControlProtocolMandrel& zumo_exec_port()
{
    return engine().port;
}

bool zumo_server_running()
{
    return engine().server != nullptr && !engine().ended.load();
}

void zumo_pause()
{
    if (hob_simcontrol_if* c = current_controller())
        c->stop();
}

bool zumo_start(mn::MNControlProtocol* control, const std::string& topName, const zumo_target_describer& describe)
{
    zumo_engine& e = engine();
    // Set before active is stored: proxyingOK reads active first, so a thread that sees it true
    // also sees the right thread id.
    e.simulation_thread = std::this_thread::get_id();
    e.control = control;
    e.active.store(true);
    if (hob_simcontrol_if* c = current_controller())
        c->add_callback(&e);
    // The engine is attached by now, so handing over work and mode changes also function without a
    // server. A second start keeps the server it finds.
    if (!e.settings.serve || e.server)
        return true;
    mn::MNControlProtocol::ZumoMap map;
    if (control && !control->populateZumoMap.isUnbound())
        control->populateZumoMap(map, "");
    std::vector<zumo_server_target> targets;
    for (const auto& entry : map) {
        // Entries that are null or do not offer this interface are left out of the server's
        // targets.
        auto* zumo = entry.second ? static_cast<Zumo*>(entry.second->ObtainInterface("rezoza.Zumo2", 0, nullptr))
                                  : nullptr;
        if (!zumo)
            continue;
        zumo_server_target t;
        t.instance_name = entry.first;
        t.zumo = zumo;
        // The factory's record of the instance (named without the top's own name), else what
        // the adapter says of itself.
        std::string path = entry.first;
        // The dot is part of the comparison: with the top named "top", "top.cpu0" becomes "cpu0",
        // while "topology.x" stays whole.
        if (path.compare(0, topName.size() + 1, topName + ".") == 0)
            path = path.substr(topName.size() + 1);
        const ZumoTargetInfo_t* known = describe ? describe(path) : nullptr;
        if (known) {
            t.info = *known;
        } else {
            ZumoTargetFeatures_t f;
            // Cleared first, so whatever the adapter does not fill in reads as zero or as empty
            // text.
            std::memset(&f, 0, sizeof f);
            zumo->ZumoXfaceGetFeatures(&f);
            t.info = ZumoTargetInfo_t(0, f.targetName, entry.first.c_str(), f.targetVersion, "", "Component", 0,
                                      f.nPCRegNum != 0xFFFFFFFFu, 0, kSystemName, 0, "", false);
        }
        // Overwritten in both cases, so that clients see the full name, such as "top.cpu0", and
        // the same system name for every target.
        copyZumoText(t.info.instanceName, sizeof t.info.instanceName, entry.first.c_str());
        copyZumoText(t.info.systemName, sizeof t.info.systemName, kSystemName);
        targets.push_back(t);
        std::lock_guard<std::mutex> lock(e.targets_lock);
        e.infos[zumo] = t.info;
    }
    zumo_server_options options;
    options.allow_remote = e.settings.allow_remote;
    options.system_name = kSystemName;
    e.server.reset(new zumo_server(options, targets, &e));
    std::string error;
    if (!e.server->start(&error)) {
        std::fprintf(stderr, "error: the ZUMO server cannot listen: %s\n", error.c_str());
        std::fflush(stderr);
        // Dropped after a failed start, so zumo_server_running reports false and zumo_stop has no
        // server to stop.
        e.server.reset();
        hob_count_error();
        return false;
    }
    if (e.settings.print_port) {
        std::printf("ZUMO server listening on port %d\n", e.server->port());
        // Flushed at once, because output to a pipe is buffered and a program waiting for the port
        // would not see it.
        std::fflush(stdout);
    }
    // Without -R the simulation waits for a debugger to let it run.
    if (!e.settings.run_at_once)
        zumo_pause();
    return true;
}

void zumo_simulation_ended()
{
    zumo_engine& e = engine();
    // Announced before finish() sets the ended flag; that flag also keeps a second call from
    // announcing the end again.
    if (e.server && !e.ended.load())
        e.server->announce_end();
    e.finish();
    if (hob_simcontrol_if* c = current_controller())
        c->remove_callback(&e);
}

void zumo_stop()
{
    zumo_engine& e = engine();
    // Comes before the server is stopped, so that a thread waiting in runRunnable is released
    // first.
    e.finish();
    if (e.server) {
        e.server->stop();
        e.server.reset();
    }
}

} // namespace hob
