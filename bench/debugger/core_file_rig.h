// A stopped host program for the debugger's benchmarks: a C program built at -O0 with DWARF 3,
// run by gdb to its "stop here" line and written as a core file, read by one debug engine in
// process and by a second one over loopback through the export layer's server.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/debugger/run_command.h"
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "loaders/object_loader.h"
#include "outside/hobframework/zumo_server.h"
#include "tests/debugger/dwarf/core_file_target.h"

namespace kt_bench {

struct CoreFileRig
{
    struct Owner : hob::zumo_server_owner
    {
        void end_simulation() override {}
    };

    // name: the program's file names (name.c, name, name.core) in a fresh folder under /tmp.
    CoreFileRig(const std::string& name, const std::string& program) : name(name)
    {
        std::string pattern = "/tmp/kt_" + name + "_bench_XXXXXX";
        if (!mkdtemp(&pattern[0]))
            std::abort();
        dir = pattern;
        if (FILE* f = std::fopen((dir + "/" + name + ".c").c_str(), "w")) {
            std::fputs(program.c_str(), f);
            std::fclose(f);
        }
        const std::string line = run("grep -n 'stop here' " + dir + "/" + name + ".c | cut -d: -f1");
        run("cd " + dir + " && gcc -O0 -gdwarf-3 -fno-asynchronous-unwind-tables -no-pie " + name + ".c -o " + name +
            " && gdb -nx -batch -ex 'break " + name + ".c:" + std::to_string(std::atoi(line.c_str())) +
            "' -ex run -ex 'gcore " + name + ".core' -ex kill ./" + name + " > /dev/null 2>&1");
        std::string error;
        if (!target.Load(dir + "/" + name + ".core", &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        local.reset(new DebugEngine(nullptr, "top.core"));
        local->SetZumo(&target.adapter());
        Load(*local);
        localView = local->CreateInterface();

        hob::zumo_server_target t;
        t.instance_name = "top.core";
        t.zumo = &target.adapter();
        t.info = rezoza::ZumoTargetInfo_t(0, "CoreFile", "top.core", "1.0", "a core file", "Core", 0, true, 0,
                                          "bench", 0, "", false);
        hob::zumo_server_options options;
        options.first_port = options.last_port = 0;
        server.reset(new hob::zumo_server(options, {t}, &owner));
        if (!server->start(&error) ||
            !proxy.Initialize(static_cast<uint32_t>(server->port()), "127.0.0.1", "top.core"))
            std::abort();
        proxy.AnnounceVersion();
        remote.reset(new DebugEngine(nullptr, "top.core"));
        remote->SetZumo(&proxy);
        Load(*remote);
        remoteView = remote->CreateInterface();
    }
    ~CoreFileRig()
    {
        remote->SetZumo(nullptr);
        server->stop();
        run("rm -rf " + dir);
    }
    void Load(DebugEngine& engine)
    {
        ObjectLoader loader(nullptr, nullptr);
        loader.setDebugInfoRoot(engine.GetDebugInfo());
        loader.load((dir + "/" + name).c_str());
        engine.applicationLoaded = true;
        engine.InitDebugInterfaces();
    }

    std::string name;
    std::string dir;
    kt_test::CoreFileTarget target;
    std::unique_ptr<DebugEngine> local, remote;
    DebugEngineInterface* localView = nullptr;
    DebugEngineInterface* remoteView = nullptr;
    Owner owner;
    std::unique_ptr<hob::zumo_server> server;
    ZDIClientEnh proxy;
};

} // namespace kt_bench
