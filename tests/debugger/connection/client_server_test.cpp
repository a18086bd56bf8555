// The client library against the export layer's server over real sockets: every call type
// made on a remote target gives what the same call gives on an identical local adapter, the
// broker and the legacy road to a target, discovery, and the end of a connection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "ZumoTools/Vistrel/GUI/connection/client_broker.h"
#include "remote_session.h"
#include "tests/tools/program_bound.h"

namespace {

using namespace rezoza;
using connection_test::Recorder;
using connection_test::ServerRig;

template <class T> std::string hex(const T& value)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    std::ostringstream out;
    for (size_t i = 0; i < sizeof value; ++i)
        out << std::hex << int(p[i]) << ' ';
    return out.str();
}

// Locations carry padding between the space id and the address: compare their fields only.
std::string hex(const ZumoLocation_t& l)
{
    return std::to_string(l.spaceId) + ':' + std::to_string(l.addr) + ' ';
}

std::string hex(const ZumoAddress_t& a)
{
    return std::to_string(a.overlay) + '/' + hex(a.location);
}

std::string hexBytes(const void* p, size_t n)
{
    std::ostringstream out;
    for (size_t i = 0; i < n; ++i)
        out << std::hex << int(static_cast<const uint8_t*>(p)[i]) << ' ';
    return out.str();
}

template <class T> T zeroed()
{
    T v;
    std::memset(static_cast<void*>(&v), 0, sizeof v);
    return v;
}

ZumoAddress_t ram(uint64_t addr)
{
    ZumoAddress_t a{};
    a.location.spaceId = kt_test::ZumoTestCore::kRamSpace;
    a.location.addr = addr;
    return a;
}

// The rig, a broker set to its port, the selected simulation and its first target.
class Remote : public ::testing::Test, protected connection_test::RemoteSession
{
};

TEST_F(Remote, TheListingNamesTheSystemAndThisProcess)
{
    connect();
    EXPECT_EQ(info.id, uint32_t(rig->port()));
    EXPECT_STREQ(info.name, "Dorn_Kestr_Plxv8R");
    const std::string pid = "pid = " + std::to_string(::getpid()) + ",";
    EXPECT_NE(std::string(info.description).find(pid), std::string::npos) << info.description;
    EXPECT_NE(std::string(info.description).find("nr. targets = 2"), std::string::npos);
}

// One row per call type: the same call on the remote first core and on the local second core,
// both fresh and alike, must give the same status and the same results.
TEST_F(Remote, EveryCallGivesWhatTheAdapterGives)
{
    connect();
    Zumo& local = rig->core(1).adapter();
    rig->core(0).adapter().setLastError("no error here");
    rig->core(1).adapter().setLastError("no error here");
    for (auto* core : {&rig->core(0), &rig->core(1)}) {
        for (uint32_t i = 0; i < 64; ++i)
            core->ram[i] = static_cast<uint8_t>(i * 3);
        core->regs[1] = 0x1122334455667788ull;
        core->pc = 0x40;
    }
    using Row = std::function<std::string(Zumo&)>;
    const std::vector<std::pair<const char*, Row>> rows = {
        {"GetFeatures", [](Zumo& z) {
             auto f = zeroed<ZumoTargetFeatures_t>();
             return std::to_string(z.ZumoXfaceGetFeatures(&f)) + hex(f);
         }},
        {"GetError", [](Zumo& z) {
             char text[8] = {};
             uint32_t n = 0;
             const ZumoReturn_t s = z.ZumoXfaceGetError(sizeof text, &n, text);
             return std::to_string(s) + " " + std::to_string(n) + text;
         }},
        {"Bypass", [](Zumo& z) {
             char response[32] = {};
             const char command[] = "GetProfiledRegs";
             const ZumoReturn_t s = z.ZumoXfaceBypass(sizeof command, command, sizeof response, response);
             return std::to_string(s) + hexBytes(response, sizeof response);
         }},
        {"BptSetListReadConfigureClear", [](Zumo& z) {
             auto r = zeroed<ZumoBptRequest_t>();
             r.address = ram(0x20);
             r.enabled = 1;
             r.type = ZUMO_BPT_PROGRAM;
             std::strcpy(r.conditions, "R0 == 3");
             uint32_t id = 0;
             std::string out = std::to_string(z.ZumoBptSet(&r, &id)) + "/" + std::to_string(id);
             ZumoBptDescription_t list[4];
             std::memset(list, 0, sizeof list);
             uint32_t n = 0;
             out += "/" + std::to_string(z.ZumoBptGetList(0, 4, &n, list)) + "/" + std::to_string(n);
             for (uint32_t i = 0; i < n; ++i)
                 out += hex(list[i]);
             auto back = zeroed<ZumoBptRequest_t>();
             out += "/" + std::to_string(z.ZumoBptRead(id, &back)) + hex(back);
             out += "/" + std::to_string(z.ZumoBptConfigure(id, ZUMO_BPT_Disable));
             out += "/" + std::to_string(z.ZumoBptClear(id)) + "/" + std::to_string(z.ZumoBptClear(id));
             return out;
         }},
        {"ModesAndResetLevels", [](Zumo& z) {
             ZumoExecMode_t modes[8];
             ZumoResetLevel_t levels[4];
             std::memset(modes, 0, sizeof modes);
             std::memset(levels, 0, sizeof levels);
             uint32_t m = 0, l = 0;
             std::string out = std::to_string(z.ZumoExecGetModes(1, 8, &m, modes)) + std::to_string(m);
             out += std::to_string(z.ZumoExecGetResetLevels(0, 4, &l, levels)) + std::to_string(l);
             return out + hexBytes(modes, sizeof modes) + hexBytes(levels, sizeof levels);
         }},
        {"ExecutionControl", [](Zumo& z) {
             uint32_t mode = 99;
             std::string out = std::to_string(z.ZumoExecContinue());
             out += std::to_string(z.ZumoExecGetMode(&mode)) + std::to_string(mode);
             out += std::to_string(z.ZumoExecContinue()); // busy while running
             out += std::to_string(z.ZumoExecStop());
             out += std::to_string(z.ZumoExecSetMode(ZUMO_EXECMODE_Run)) + std::to_string(z.ZumoExecSetMode(9));
             out += std::to_string(z.ZumoExecStop());
             out += std::to_string(z.ZumoExecReset(0)) + std::to_string(z.ZumoExecReset(5));
             out += std::to_string(z.ZumoExecSingleStep(1, 1, 0));
             out += std::to_string(z.ZumoExecAssertException(1, 0));
             return out;
         }},
        {"UnsupportedLists", [](Zumo& z) {
             ZumoException_t e[2];
             ZumoPipeStage_t p[2];
             ZumoPipeStageField_t f[2];
             uint32_t overlays[2], a = 9, b = 9, c = 9, d = 9;
             uint64_t pcs[2];
             uint32_t pn = 9;
             return std::to_string(z.ZumoExecGetExceptions(0, 2, &a, e)) + std::to_string(z.ZumoExecGetPipeStages(0, 2, &b, p))
                    + std::to_string(z.ZumoExecGetPipeStageFields(0, 2, &c, f))
                    + std::to_string(z.ZumoMemGetOverlays(0, 2, &d, overlays))
                    + std::to_string(z.ZumoGetCommitedPCs(0, 2, &pn, pcs));
         }},
        {"Memory", [](Zumo& z) {
             ZumoMemSpaceInfo_t spaces[2];
             ZumoMemBlockInfo_t blocks[2];
             std::memset(spaces, 0, sizeof spaces);
             std::memset(blocks, 0, sizeof blocks);
             uint32_t ns = 0, nb = 0, w = 0, r = 0;
             std::string out = std::to_string(z.ZumoMemGetSpaces(0, 2, &ns, spaces)) + std::to_string(ns);
             out += std::to_string(z.ZumoMemGetBlocks(0, 0, 2, &nb, blocks)) + std::to_string(nb);
             const uint8_t data[8] = {9, 8, 7, 6, 5, 4, 3, 2};
             out += std::to_string(z.ZumoMemWrite(ram(6), 2, 4, data, &w, 0)) + std::to_string(w);
             uint8_t back[32] = {};
             out += std::to_string(z.ZumoMemRead(ram(0), 8, 4, back, &r, 0)) + std::to_string(r);
             out += std::to_string(z.ZumoMemRead(ram(0xFFFC), 2, 4, back, &r, 0)) + std::to_string(r);
             return out + hexBytes(spaces, sizeof spaces) + hexBytes(blocks, sizeof blocks) + hexBytes(back, sizeof back);
         }},
        {"Registers", [](Zumo& z) {
             ZumoRegGroup_t groups[4];
             std::memset(groups, 0, sizeof groups);
             uint32_t ng = 0, nm = 0, nc = 0, nw = 0, nr = 0;
             std::string out = std::to_string(z.ZumoRegGetGroups(0, 4, &ng, groups)) + std::to_string(ng);
             ZumoRegInfo_t regs[8];
             std::memset(regs, 0, sizeof regs);
             out += std::to_string(z.ZumoRegGetMap(groups[0].groupID, 0, 8, &nm, regs)) + std::to_string(nm);
             for (uint32_t i = 0; i < nm; ++i) {
                 regs[i].symbols.symbols = nullptr;
                 out += hex(regs[i]);
             }
             uint32_t parts[2];
             out += std::to_string(z.ZumoRegGetCompound(0, 0, 2, &nc, parts)) + std::to_string(nc);
             ZumoReg_t w = zeroed<ZumoReg_t>();
             w.regNumber = regs[2].regNumber;
             w.bytes[0] = 0x5A;
             out += std::to_string(z.ZumoRegWrite(1, &w, &nw, 0)) + std::to_string(nw);
             ZumoReg_t r[3] = {zeroed<ZumoReg_t>(), zeroed<ZumoReg_t>(), zeroed<ZumoReg_t>()};
             r[0].regNumber = regs[1].regNumber;
             r[1].regNumber = regs[2].regNumber;
             r[2].regNumber = 77;
             out += std::to_string(z.ZumoRegRead(3, r, &nr, 0)) + std::to_string(nr) + hexBytes(r, sizeof r);
             bool isVirtual = true;
             out += std::to_string(z.ZumoGetPC()) + "/" + std::to_string(z.ZumoGetPC(&isVirtual)) + std::to_string(isVirtual);
             return out + hexBytes(groups, sizeof groups);
         }},
        {"Caches", [](Zumo& z) {
             ZumoCacheInfo_t info{};
             uint8_t data[64], tags[2];
             bool dirty[2], valid[2];
             uint32_t n = 9, m = 9;
             ZumoLocation_t at{};
             return std::to_string(z.ZumoGetCacheInfo(0, &info))
                    + std::to_string(z.ZumoCacheRead(at, 2, data, tags, dirty, valid, &n, 0))
                    + std::to_string(z.ZumoCacheWrite(at, 2, data, tags, dirty, valid, &m, 0)) + std::to_string(n)
                    + std::to_string(m);
         }},
        {"Parameters", [](Zumo& z) {
             ZumoParameterInfo_t infos[4];
             uint32_t n = 0, m = 0;
             std::string out = std::to_string(z.ZumoGetParameters(0, 4, &n, infos)) + std::to_string(n);
             for (uint32_t i = 0; i < n; ++i)
                 out += hex(infos[i]);
             ZumoParameterInfo_t one;
             out += std::to_string(z.ZumoGetParameterInfo("label", &one)) + hex(one);
             out += std::to_string(z.ZumoGetParameterInfo("nothing", &one));
             ZumoParameterValue_t values[2] = {zeroed<ZumoParameterValue_t>(), zeroed<ZumoParameterValue_t>()};
             values[0].parameterID = 0;
             values[0].dataType = ZUMO_PARAM_INT;
             values[1].parameterID = 1;
             values[1].dataType = ZUMO_PARAM_STRING;
             out += std::to_string(z.ZumoGetParameterValues(2, &m, values)) + std::to_string(m) + hexBytes(values, sizeof values);
             auto error = zeroed<ZumoFactoryErrorMessage_t>();
             values[0].intValue = 50;
             out += std::to_string(z.ZumoSetParameters(1, values, &error)) + hex(error);
             return out;
         }},
        {"CountsAndTranslation", [](Zumo& z) {
             uint64_t instructions = 0, cycles = 0;
             std::string out = std::to_string(z.ZumoGetInstructionCount(instructions)) + std::to_string(instructions);
             out += std::to_string(z.ZumoGetCycleCount(cycles, true)) + std::to_string(cycles);
             out += hex(z.ZumoVirtualToPhysical(ram(0x10))) + hex(z.ZumoPhysicalToVirtual(ram(0x10)));
             auto t = zeroed<ZumoTargetInfo_t>();
             out += std::to_string(z.ZumoGetTargetInfo(&t));
             return out;
         }},
        {"Applications", [](Zumo& z) {
             char path[] = "/tmp/kt_zumo_app_XXXXXX";
             const int fd = ::mkstemp(path);
             const uint8_t program[8] = {0x04, 7, 0, 0, 0x02, 0, 0, 0};
             ssize_t w = ::write(fd, program, sizeof program);
             (void)w;
             ::close(fd);
             std::string out = std::to_string(z.ZumoExecLoadApplication(path, true, false, nullptr));
             out += std::to_string(z.ZumoExecLoadApplication(path, true, false, "-x"));
             out += std::to_string(z.ZumoExecUnloadApplication(path));
             ::unlink(path);
             char names[64] = {}, params[64] = {};
             uint32_t n = 9;
             out += std::to_string(z.ZumoExecGetLoadedApplications(0, 2, &n, names, 32, params, 32));
             uint8_t back[8] = {};
             uint32_t r = 0;
             z.ZumoMemRead(ram(0), 8, 1, back, &r, 0);
             return out + hexBytes(back, sizeof back);
         }},
        {"Disassembler", [](Zumo& z) {
             ZumoDisassembler* d = z.ZumoGetDisassembler();
             if (!d)
                 return std::string("none");
             struct Collect : ZumoDisassemblerCB
             {
                 std::string text;
                 CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
                 void ReceiveModeName(uint32_t m, const char* n) override { text += std::to_string(m) + n + ";"; }
                 void ReceiveSourceReference(ZumoLocation_t a, const char* f, uint32_t l) override
                 {
                     text += std::to_string(a.addr) + f + std::to_string(l) + ";";
                 }
                 void ReceiveDisassembly(ZumoLocation_t a, const char* o, const char* t) override
                 {
                     text += std::to_string(a.addr) + o + t + ";";
                 }
             } c;
             std::string out = std::to_string(d->GetType()) + std::to_string(d->GetModeCount())
                               + std::to_string(d->GetCurrentMode());
             d->GetModeNames(&c);
             ZumoLocation_t at = ram(8).location, next{}, found{};
             out += std::to_string(d->GetSourceReferenceForAddress(&c, at));
             out += std::to_string(d->GetAddressForSourceReference("program.s", 5, &found)) + hex(found);
             out += std::to_string(d->GetDisassembly(&c, at, &next, 0, 3)) + hex(next);
             uint32_t kind = 9;
             out += std::to_string(d->GetInstructionType(at, &kind)) + std::to_string(kind);
             return out + c.text;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        EXPECT_EQ(row.second(*target), row.second(local));
    }
}

TEST_F(Remote, ProfilingIsAnsweredNotSupportedInItsLayout)
{
    connect();
    auto* profiling = static_cast<ZumoProfiling*>(target->ObtainInterface("rezoza.ZumoProfiling2", 0, nullptr));
    ASSERT_NE(profiling, nullptr);
    ZumoProfileExecution_t entries[4];
    uint32_t total = 9, count = 4, n = 9;
    EXPECT_EQ(profiling->ProfileGetExecution(&total, 0, 0, &count, entries), ZUMO_STATUS_CmdNotSupported);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(profiling->ProfileControl(1), ZUMO_STATUS_CmdNotSupported);
    EXPECT_EQ(profiling->GetNumberOfInstructions(&n), ZUMO_STATUS_CmdNotSupported);
    EXPECT_EQ(profiling->ProfileRegisterCallBack(nullptr), ZUMO_STATUS_CmdNotSupported);
    // A missing required argument is refused without a call.
    EXPECT_EQ(profiling->ProfileGetExecution(nullptr, 0, 0, &count, entries), ZUMO_STATUS_IllegalArgument);
}

TEST_F(Remote, ClientObjectsCheckTheirArgumentsAndInterfaces)
{
    connect();
    uint32_t n = 0;
    EXPECT_EQ(target->ZumoMemRead(ram(0), 1, 1, nullptr, &n, 0), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(target->ZumoRegGetMap(0, 0, 4, nullptr, nullptr), ZUMO_STATUS_IllegalArgument);
    EXPECT_EQ(target->ObtainInterface("rezoza.Zumo2", 1, nullptr), nullptr);
    uint32_t rev = 9;
    CAInterface* d = target->ObtainInterface("rezoza.ZumoDisassembler2", 0, &rev);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(static_cast<ZumoDisassembler*>(d), target->ZumoGetDisassembler());
}

TEST_F(Remote, TheLegacyRoadNumbersTargetsAndConnectsEachOnItsOwn)
{
    connect(false);
    ZumoTargetInfo_t targets[4];
    uint32_t n = 0;
    ASSERT_EQ(simulation->GetTargetInfos(1, 4, targets, &n), ZUMO_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(targets[0].id, 1u);
    EXPECT_STREQ(targets[0].instanceName, "top.cpu1");
    uint32_t mode = 9;
    EXPECT_EQ(target->ZumoExecGetMode(&mode), ZUMO_STATUS_OK);
    EXPECT_EQ(simulation->GetTarget(7), nullptr); // beyond the list: "Target ID out of bound"
    // A simulation id the last scan did not list gives none.
    const uint8_t enable[3] = {1, 1, 1};
    EXPECT_EQ(broker->SelectSimulation(static_cast<uint32_t>(rig->port()) + 1, nullptr, nullptr, enable), nullptr);
}

TEST_F(Remote, UrlsChooseWhereTheBrokerLooks)
{
    connect();
    auto* remote = static_cast<ZumoRemoteBroker*>(broker->ObtainInterface("rezoza.ZumoRemoteBroker2", 0, nullptr));
    char url[1024];
    ASSERT_EQ(remote->GetURL(url), ZUMO_STATUS_OK);
    EXPECT_STREQ(url, "zumoclient://127.0.0.1");
    EXPECT_EQ(remote->SetURL("other://127.0.0.1"), ZUMO_STATUS_CmdNotSupported);
    ASSERT_EQ(remote->GetURL(url), ZUMO_STATUS_OK);
    EXPECT_STREQ(url, "zumoclient://127.0.0.1");
    // The second entry of the last scan without a scan.
    ZumoSimulationInfo_t infos[2];
    uint32_t n = 9;
    ASSERT_EQ(broker->GetSimulationInfos(1, 2, infos, &n), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 0u);
    // "localhost" on the server's port: the bind test sees it taken and connects.
    const std::string local = "localhost:" + std::to_string(rig->port());
    ASSERT_EQ(remote->SetURL(local.c_str()), ZUMO_STATUS_OK);
    ASSERT_EQ(broker->GetSimulationInfos(0, 2, infos, &n), ZUMO_STATUS_OK);
    EXPECT_EQ(n, 1u);
}

TEST_F(Remote, AfterShutdownEveryCallAnswersNotResponding)
{
    connect();
    auto* lib = static_cast<CQoDIClientLib*>(target);
    EXPECT_EQ(lib->Shutdown(false), ZUMO_STATUS_GeneralError);
    uint32_t mode = 0;
    EXPECT_EQ(target->ZumoExecGetMode(&mode), ZUMO_STATUS_TargetNotResponding);
    EXPECT_EQ(target->ZumoGetPC(), 1u);
    EXPECT_EQ(target->ZumoVirtualToPhysical(ram(4)).overlay, 1u);
    EXPECT_EQ(rig->endRequests.load(), 0);
}

TEST_F(Remote, ReleasingWithShutdownAsksTheSimulationToEnd)
{
    connect();
    simulation->Release(true);
    simulation = nullptr;
    kt_test::WaitUntil([&] { return rig->endRequests.load() != 0; });
    EXPECT_EQ(rig->endRequests.load(), 1);
}

TEST_F(Remote, ANameTheServerDoesNotKnowGetsNoTarget)
{
    connect();
    CQoDIClientLib stranger("127.0.0.1", static_cast<uint32_t>(rig->port()), "top.nothing");
    ASSERT_NE(stranger.proxy(), nullptr);
    uint32_t mode = 0;
    // The server keeps the channel and answers that nothing is there.
    EXPECT_EQ(stranger.ZumoExecGetMode(&mode), ZUMO_STATUS_TargetNotResponding);
    CQoDIClientLib nobody("127.0.0.1", 1, "top.cpu0");
    EXPECT_EQ(nobody.proxy(), nullptr);
    EXPECT_EQ(nobody.ZumoExecGetMode(&mode), ZUMO_STATUS_GeneralError);
    EXPECT_EQ(nobody.ZumoGetDisassembler(), nullptr);
}

} // namespace
