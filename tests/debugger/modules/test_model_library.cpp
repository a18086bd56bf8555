// A model library for the debugger's in-process road: its broker offers one simulation factory
// whose simulation holds test cores, each a real component debug adapter. A thread of the
// simulation runs the cores while a debugger lets it (run, or a number of cycles); the
// simulation ends when cpu0 halts, and says so through the simulation callback; a core at one
// of its program breakpoints stops the run. Parameters:
//   cores (1 to 4)            number of cores, cpu0 to cpuN-1
//   end ("" or one of shutdown, killed, kill-interface, mode-222)
//                             how the simulation ends itself, end_after_ms after instantiation
//   end_after_ms              default 300
//   cpu0.ram_file             image loaded into cpu0's RAM
//   cpu0.note                 a free text
// A cores value out of range is reported through the error callback and nothing is made. With
// KT_TEST_MODEL_SAVES_STATE=1 in the environment the cores save and restore their state; with
// KT_TEST_MODEL_SAVES_STATE=restore-only they restore a state but refuse to save one.
#include "debug/zumo/zumo_interface.h"
#include "framework/registry/ca_interface.h"
#include "debug/zumo/zumo_protocols.h"
#include "tests/tools/zumo_test_core.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace rezoza;

namespace {

enum ParameterId : uint32_t { kCores = 0, kEnd = 1, kEndAfter = 2, kRamFile = 3, kNote = 4 };

const ZumoParameterInfo_t kParameters[] = {
    {kCores, "cores", ZUMO_PARAM_INT, "Number of cores", 0, 1, 4, 2, ""},
    {kEnd, "end", ZUMO_PARAM_STRING, "How the simulation ends itself", 0, 0, 0, 0, ""},
    {kEndAfter, "end_after_ms", ZUMO_PARAM_INT, "Milliseconds until it ends", 0, 0, 60000, 300, ""},
    {kRamFile, "cpu0.ram_file", ZUMO_PARAM_STRING, "Image loaded into cpu0's RAM", 0, 0, 0, 0, ""},
    {kNote, "cpu0.note", ZUMO_PARAM_STRING, "A free text", 1, 0, 0, 0, "none"},
};

class TestSimulation : public ZumoSimulation
{
    // KT_TEST_MODEL_SAVES_STATE=1: the cores save and restore their state (Vistrel's model
    // state files).
    static kt_test::ZumoTestCore::Options options()
    {
        kt_test::ZumoTestCore::Options o;
        const char* saves = std::getenv("KT_TEST_MODEL_SAVES_STATE");
        o.savesState = saves && (std::string(saves) == "1" || std::string(saves) == "restore-only");
        o.refusesSave = saves && std::string(saves) == "restore-only";
        return o;
    }

public:
    TestSimulation(int cores, const std::string& ramFile, const std::string& end, int endAfterMs,
                   ZumoSimulationCallback* callback)
        : callback_(callback)
    {
        for (int i = 0; i < cores; ++i) {
            cores_.emplace_back(new kt_test::ZumoTestCore("top.cpu" + std::to_string(i), nullptr, options()));
            ports_.emplace_back(new mn::ZumoExecutionControlProtocolMandrel);
            mn::ZumoExecutionControlProtocolMandrel& p = *ports_.back();
            p.run.bindFunction(this, [](void* self) { return static_cast<TestSimulation*>(self)->run(~0ull); });
            p.stepCycle.bindFunction(
                this, [](void* self, uint64_t n) { return static_cast<TestSimulation*>(self)->run(n); });
            p.stop.bindFunction(this, [](void* self) { return static_cast<TestSimulation*>(self)->stop(); });
            p.getExecMode.bindFunction(this, [](void* self) -> uint32_t {
                return static_cast<TestSimulation*>(self)->running_ ? ZUMO_EXECMODE_Run : ZUMO_EXECMODE_Stop;
            });
            cores_.back()->adapter().executionControlPort().connect(&p);
        }
        if (!ramFile.empty()) {
            std::string error;
            cores_[0]->loadRam(ramFile, &error);
        }
        runner_ = std::thread([this] { runCores(); });
        if (!end.empty())
            ender_ = std::thread([this, end, endAfterMs] { endLater(end, endAfterMs); });
    }
    ~TestSimulation() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
        if (ender_.joinable())
            ender_.join();
        runner_.join();
    }

    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return registry_.ObtainInterface(ifName, minRev, actualRev);
    }
    void Release(bool) override { delete this; }
    void AttachCallback(ZumoSimulationCallback* cb) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callback_ = cb;
    }
    void DetachCallback(ZumoSimulationCallback* cb) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (callback_ == cb)
            callback_ = nullptr;
    }
    ZumoReturn_t GetTargetInfos(uint32_t start, uint32_t desired, ZumoTargetInfo_t* infos, uint32_t* actual) override
    {
        uint32_t n = 0;
        for (uint32_t i = start; i < cores_.size() && n < desired; ++i, ++n) {
            const std::string name = "cpu" + std::to_string(i);
            infos[n] = ZumoTargetInfo_t(i, "TestCore", name.c_str(), "1.0", "a test core", "Core", 0, true, 0,
                                        "test model", 0, "", false);
        }
        *actual = n;
        return ZUMO_STATUS_OK;
    }
    CAInterface* GetTarget(uint32_t id) override
    {
        if (id >= cores_.size())
            return nullptr;
        return cores_[id]->adapter().ObtainInterface(Zumo::IFNAME(), 0, nullptr);
    }

private:
    ZumoReturn_t run(uint64_t steps)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (running_ || ended_)
                return ZUMO_STATUS_TargetBusy;
            stepsLeft_ = steps;
            running_ = true;
        }
        for (auto& p : ports_)
            p->callbackModeChangeRun();
        wake_.notify_all();
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stepsLeft_ = 0;
        return ZUMO_STATUS_OK;
    }
    // Steps every core once per round while running; tells the adapters when the run stops.
    void runCores()
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return released_ || running_; });
            if (released_)
                return;
            bool halted = false, atBreakpoint = false;
            while (stepsLeft_ > 0 && !released_ && !halted && !atBreakpoint) {
                if (stepsLeft_ != ~0ull)
                    --stepsLeft_;
                // The cores step without the lock, so that stop and release get through.
                lock.unlock();
                for (size_t i = 0; i < cores_.size(); ++i) {
                    // A run resumed at a breakpoint steps past it.
                    const kt_test::ZumoTestCore::Step step = cores_[i]->step(!resumeAtBreakpoint_[i]);
                    resumeAtBreakpoint_[i] = step == kt_test::ZumoTestCore::Step::breakpoint;
                    atBreakpoint = atBreakpoint || resumeAtBreakpoint_[i];
                    if (step == kt_test::ZumoTestCore::Step::halted && i == 0)
                        halted = true;
                }
                std::this_thread::yield();
                lock.lock();
            }
            running_ = false;
            ended_ = halted;
            ZumoSimulationCallback* callback = halted ? callback_ : nullptr;
            lock.unlock();
            // A simulation that ends says so before its cores report their last stop.
            if (callback)
                callback->simShutdown();
            for (auto& p : ports_)
                p->callbackModeChangeStop();
        }
    }
    void endLater(const std::string& end, int ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return released_; }))
            return;
        if (end == "shutdown" && callback_)
            callback_->simShutdown();
        else if (end == "killed" && callback_)
            callback_->simKilled();
        else if (end == "kill-interface")
            cores_[0]->adapter().signalKillInterface();
        else if (end == "mode-222") {
            // The shut-down mode change, then the interface goes, as a simulation that ends does.
            cores_[0]->adapter().signalModeChange(ZUMO_SIM_SHUTDOWN, 0);
            cores_[0]->adapter().signalKillInterface();
        }
    }

    std::vector<std::unique_ptr<kt_test::ZumoTestCore>> cores_;
    std::vector<std::unique_ptr<mn::ZumoExecutionControlProtocolMandrel>> ports_;
    ZumoSimulationCallback* callback_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    std::atomic<bool> running_{false};
    bool ended_ = false;
    uint64_t stepsLeft_ = 0;
    std::vector<bool> resumeAtBreakpoint_ = std::vector<bool>(4, false);
    std::thread runner_;
    std::thread ender_;
    CAInterfaceRegistry registry_{"TestSimulation", true};
};

class TestFactory : public ZumoSimulationFactory
{
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Release() override {}
    const char* GetName() override { return "TestModel"; }
    const char* GetDescription() override { return "test cores for the debugger"; }
    ZumoReturn_t GetParameterInfos(uint32_t start, uint32_t desired, ZumoParameterInfo_t* infos,
                                   uint32_t* actual) override
    {
        const uint32_t total = sizeof kParameters / sizeof kParameters[0];
        uint32_t n = 0;
        for (uint32_t i = start; i < total && n < desired; ++i)
            infos[n++] = kParameters[i];
        *actual = n;
        return ZUMO_STATUS_OK;
    }
    ZumoSimulation* Instantiate(ZumoParameterValue_t* values, ZumoErrorCallback* errors,
                                ZumoSimulationCallback* callback, const uint8_t*) override
    {
        int64_t cores = kParameters[kCores].defaultValue, endAfter = kParameters[kEndAfter].defaultValue;
        std::string end, ramFile;
        for (ZumoParameterValue_t* v = values; v && v->parameterID != 0xFFFFFFFFu; ++v) {
            switch (v->parameterID) {
            case kCores: cores = v->intValue; break;
            case kEndAfter: endAfter = v->intValue; break;
            case kEnd: end.assign(v->stringValue, strnlen(v->stringValue, sizeof v->stringValue)); break;
            case kRamFile: ramFile.assign(v->stringValue, strnlen(v->stringValue, sizeof v->stringValue)); break;
            default: break;
            }
        }
        if (cores < 1 || cores > 4) {
            if (errors)
                errors->Error(2, 8, kCores, "cores must lie in 1..4");
            return nullptr;
        }
        return new TestSimulation(static_cast<int>(cores), ramFile, end, static_cast<int>(endAfter), callback);
    }
};

class TestBroker : public ZumoBroker
{
public:
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return registry_.ObtainInterface(ifName, minRev, actualRev);
    }
    void Release() override { delete this; }
    ZumoReturn_t GetSimulationFactories(uint32_t start, uint32_t desired, ZumoSimulationFactory** factories,
                                        uint32_t* actual) override
    {
        *actual = 0;
        if (start == 0 && desired > 0) {
            factories[0] = &factory_;
            *actual = 1;
        }
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t GetSimulationInfos(uint32_t, uint32_t, ZumoSimulationInfo_t*, uint32_t* actual) override
    {
        *actual = 0;
        return ZUMO_STATUS_OK;
    }
    ZumoSimulation* SelectSimulation(uint32_t, ZumoErrorCallback*, ZumoSimulationCallback*, const uint8_t*) override
    {
        return nullptr;
    }

private:
    TestFactory factory_;
    CAInterfaceRegistry registry_{"TestBroker", true};
};

} // namespace

extern "C" __attribute__((visibility("default"))) ZumoBroker* CreateZumoBroker()
{
    return new TestBroker;
}
