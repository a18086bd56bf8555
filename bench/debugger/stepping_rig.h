// A core served over loopback by the export layer's server, whose every instruction step moves
// the pc on by four and reports the run and the stop, and an engine bound to it: shared by the
// step benchmarks. The process's Qt application is made before the rig.
#pragma once

#include <QCoreApplication>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "GUI/utils/busy_state.h"
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "debug/zumo/zumo_all_unsupported.h"
#include "outside/hobframework/zumo_server.h"

namespace stepping_rig {

using namespace rezoza;

// A core whose every instruction step moves the pc on by four and reports the run and the stop.
class SteppingCore : public ZumoAllUnsupported
{
public:
    ZumoReturn_t ZumoXfaceGetFeatures(ZumoTargetFeatures_t* f) override
    {
        std::memset(static_cast<void*>(f), 0, sizeof *f);
        std::strcpy(f->targetName, "SteppingCore");
        f->nrRegisterGroups = 1;
        f->nPCRegNum = 0;
        f->nrOfHWThreads = 1;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoXfaceAddCallback(ZumoCallbackObj* c, const char*) override
    {
        callback = c;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoXfaceRemoveCallback(ZumoCallbackObj*) override
    {
        callback = nullptr;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoExecGetMode(uint32_t* mode) override
    {
        ++calls;
        *mode = ZUMO_EXECMODE_Stop;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoExecSingleStep(uint32_t count, int8_t, int8_t) override
    {
        ++calls;
        pc += 4ull * count;
        instructions += count;
        if (ZumoCallbackObj* c = callback.load()) {
            c->modeChange(ZUMO_EXECMODE_Run, 0);
            c->modeChange(ZUMO_EXECMODE_Stop, 0);
        }
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoGetInstructionCount(uint64_t& count) override
    {
        ++calls;
        count = instructions;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoRegGetGroups(uint32_t index, uint32_t desired, uint32_t* actual, ZumoRegGroup_t* g) override
    {
        *actual = 0;
        if (index == 0 && desired > 0) {
            std::memset(static_cast<void*>(g), 0, sizeof *g);
            std::strcpy(g->name, "Core");
            g->numRegsInGroup = 1;
            *actual = 1;
        }
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoRegGetMap(uint32_t, uint32_t start, uint32_t desired, uint32_t* actual, ZumoRegInfo_t* r) override
    {
        *actual = 0;
        if (start == 0 && desired > 0) {
            std::memset(static_cast<void*>(r), 0, sizeof *r);
            std::strcpy(r->name, "PC");
            r->bitsWide = 64;
            r->display = ZUMO_REGTYPE_PC;
            r->dwarfIndex = -1;
            *actual = 1;
        }
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoRegRead(uint32_t count, ZumoReg_t* regs, uint32_t* read, int8_t) override
    {
        ++calls;
        for (uint32_t i = 0; i < count; ++i) {
            std::memset(regs[i].bytes, 0, sizeof regs[i].bytes);
            const uint64_t v = pc;
            std::memcpy(regs[i].bytes, &v, 8);
        }
        *read = count;
        return ZUMO_STATUS_OK;
    }
    // A core without breakpoints of its own: the list the engine keeps in step with is empty.
    ZumoReturn_t ZumoBptGetList(uint32_t, uint32_t, uint32_t* actual, ZumoBptDescription_t*) override
    {
        ++calls;
        *actual = 0;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoGetCycleCount(uint64_t& count, bool system) override
    {
        ++calls;
        return ZumoAllUnsupported::ZumoGetCycleCount(count, system);
    }
    ZumoReturn_t ZumoXfaceBypass(uint32_t length, const char* command, uint32_t max, char* answer) override
    {
        ++calls;
        return ZumoAllUnsupported::ZumoXfaceBypass(length, command, max, answer);
    }
    uint64_t ZumoGetPC(bool* isVirtual) override
    {
        if (isVirtual)
            *isVirtual = false;
        return pc;
    }
    uint64_t ZumoGetPC() override { return pc; }

    std::atomic<ZumoCallbackObj*> callback{nullptr};
    std::atomic<uint64_t> pc{0x1000}, instructions{0};
    std::atomic<uint64_t> calls{0}; // target calls that reached the core
};

struct Owner : hob::zumo_server_owner
{
    void end_simulation() override {}
};

// The server over one stepping core, a connection to it, and an engine bound to the connection.
struct Rig
{
    Rig()
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        hob::zumo_server_target t;
        t.instance_name = "top.cpu0";
        t.zumo = &core;
        t.info = ZumoTargetInfo_t(0, "SteppingCore", "top.cpu0", "1.0", "a stepping core", "Core", 0, true, 0,
                                  "bench", 0, "", false);
        hob::zumo_server_options options;
        options.first_port = options.last_port = 0;
        server.reset(new hob::zumo_server(options, {t}, &owner));
        std::string error;
        if (!server->start(&error) || !proxy.Initialize(static_cast<uint32_t>(server->port()), "127.0.0.1", "top.cpu0"))
            std::abort();
        proxy.AnnounceVersion();
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        engine->SetZumo(&proxy);
        char enable[ZUMO_CB_Length];
        std::memset(enable, 1, sizeof enable);
        if (proxy.ZumoXfaceAddCallback(&engine->callbacks, enable) != ZUMO_STATUS_OK)
            std::abort();
    }
    ~Rig()
    {
        proxy.ZumoXfaceRemoveCallback(&engine->callbacks);
        engine->SetZumo(nullptr);
        server->stop();
    }
    // One instruction step, from the request to the engine's handling of the stop.
    bool Step()
    {
        const uint64_t before = core.instructions;
        engine->InstStep();
        for (int spin = 0; spin < 1000000; ++spin) {
            QCoreApplication::processEvents();
            if (core.instructions != before && engine->StateCount() == 0 && !engine->highlevelSimIsRunning
                && !GlobalBusyState::IsBusy())
                return true;
        }
        return false;
    }

    SteppingCore core;
    Owner owner;
    std::unique_ptr<hob::zumo_server> server;
    ZDIClientEnh proxy;
    std::unique_ptr<DebugEngine> engine;
};

} // namespace stepping_rig
