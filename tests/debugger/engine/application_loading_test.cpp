// Loading applications: the debugger's own loader writing an image into a target, the engine's
// debug information and entry point, and raw memory images. Images are assembled at test time;
// readelf and objcopy say what the target must hold afterwards.
#include "ZumoTools/Vistrel/GUI/application_loader.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/line_info_db.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/zumo_test_core.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <utility>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace rezoza;
using debugger_test::MessageCapture;
using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Assembles source into an ELF whose sections start at the addresses given to the linker.
std::string Assemble(const ScratchDir& dir, const std::string& name, const std::string& source,
                     const std::string& linkOptions)
{
    const std::string s = dir.File(name + ".s", source);
    const std::string elf = dir.Path() + "/" + name + ".elf";
    int status = 0;
    const std::string out = debugger_test::Run("as --gdwarf-3 --64 -o '" + elf + ".o' '" + s + "' && ld -o '" + elf + "' " + linkOptions + " '"
                                    + elf + ".o' 2>&1",
                                &status);
    EXPECT_EQ(status, 0) << out;
    return elf;
}

std::vector<uint8_t> SectionBytes(const std::string& elf, const std::string& section)
{
    const std::string bin = elf + section + ".bin";
    debugger_test::Run("objcopy -O binary --only-section=" + section + " '" + elf + "' '" + bin + "'");
    std::ifstream in(bin, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t EntryOf(const std::string& elf)
{
    return std::strtoull(debugger_test::Run("readelf -h '" + elf + "' | sed -n 's/.*Entry point address: *//p'").c_str(), nullptr, 0);
}

// Words of the test core (two nops, then a halt), each with a line of its own in the line table.
const char* const kProgram = R"(
        .file 1 "prog.s"
        .section .text
        .globl start
start:  .loc 1 6
        add %al,(%rax)
        add %al,(%rax)
        .loc 1 8
        add %al,(%rax)
        add %al,(%rax)
        .loc 1 10
        add (%rax),%al
        add %al,(%rax)
        .section .data
table:  .byte 1, 2, 3, 4, 5, 6, 7, 8
)";

class ApplicationLoadingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
    }
    std::unique_ptr<DebugEngine> Bind()
    {
        std::unique_ptr<DebugEngine> e(new DebugEngine(nullptr, "top.cpu0"));
        e->SetZumo(&guard);
        return e;
    }
    std::vector<uint8_t> Ram(uint64_t address, size_t n) const
    {
        return std::vector<uint8_t>(core.ram.begin() + static_cast<long>(address),
                                    core.ram.begin() + static_cast<long>(address + n));
    }

    TestApplication app{false};
    ScratchDir dir;
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    ZumoCrashGuard guard{&core.adapter()};
};

TEST_F(ApplicationLoadingTest, BuiltInLoaderWritesEverySectionAndSetsThePc)
{
    const std::string elf = Assemble(dir, "prog", kProgram, "-Ttext=0x1000 -Tdata=0x2000 -e start");
    ApplicationLoader client(&guard);
    ObjectLoader loader(nullptr, &client);
    loader.setObjectLoaderParameter("putPacketChunks", "1");
    loader.load(elf.c_str());
    EXPECT_EQ(client.FailedPackets(), 0u);
    const std::vector<uint8_t> text = SectionBytes(elf, ".text"), data = SectionBytes(elf, ".data");
    ASSERT_EQ(text.size(), 12u);
    EXPECT_EQ(Ram(0x1000, text.size()), text);
    EXPECT_EQ(Ram(0x2000, data.size()), data);
    EXPECT_EQ(core.pc, EntryOf(elf));
    EXPECT_EQ(core.pc, 0x1000u);
}

TEST_F(ApplicationLoadingTest, APacketThatDoesNotFitIsCountedAndTheOthersAreStillWritten)
{
    // .data lies beyond the 64 KiB RAM; .text before and .rodata after it still load.
    const std::string source = std::string(kProgram) + "        .section .rodata\n        .byte 9, 9\n";
    const std::string elf = Assemble(dir, "far", source,
                                     "-Ttext=0x1000 -Tdata=0x20000 --section-start=.rodata=0x3000 -e start");
    ApplicationLoader client(&guard);
    ObjectLoader loader(nullptr, &client);
    loader.setObjectLoaderParameter("putPacketChunks", "1");
    testing::internal::CaptureStdout();
    loader.load(elf.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Not able to find a program memory space to load data to address 0x00020000..0x00020008"),
              std::string::npos)
        << out;
    EXPECT_EQ(client.FailedPackets(), 1u);
    EXPECT_EQ(client.FailedBytes(), 8u);
    EXPECT_EQ(Ram(0x1000, 12), SectionBytes(elf, ".text"));
    EXPECT_EQ(Ram(0x3000, 2), (std::vector<uint8_t>{9, 9}));
    EXPECT_EQ(core.pc, 0x1000u);
}

TEST_F(ApplicationLoadingTest, PacketsAtTheTopOfTheSpace)
{
    // The RAM's last address is 0xFFFF: a packet whose last byte is there fits, one byte more not.
    struct Case {
        uint64_t address;
        uint32_t bytes;
        bool fits;
    } cases[] = {{0xFFF0, 16, true}, {0xFFF0, 15, true}, {0xFFF1, 16, false}, {0xFFFFFFFFFFFFFFF0ull, 32, false}};
    for (const Case& c : cases) {
        ApplicationLoader client(&guard);
        std::vector<uint8_t> bytes(c.bytes, 0x5A);
        testing::internal::CaptureStdout();
        client.putPacket(0, c.address, bytes.data(), c.bytes, 0, 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(client.FailedPackets(), c.fits ? 0u : 1u) << std::hex << c.address << " " << c.bytes;
        if (c.fits) {
            EXPECT_EQ(core.ram[c.address + c.bytes - 1], 0x5A);
        }
    }
}

// A target whose RAM space reaches 64 MiB and that keeps each write's address and bytes, as the
// writes of a packet of many MiB reach it.
class RecordingTarget : public ZumoCrashGuard
{
public:
    using ZumoCrashGuard::ZumoCrashGuard;
    ZumoReturn_t ZumoMemGetSpaces(uint32_t first, uint32_t count, uint32_t* actual, ZumoMemSpaceInfo_t* spaces) override
    {
        const ZumoReturn_t status = ZumoCrashGuard::ZumoMemGetSpaces(first, count, actual, spaces);
        for (uint32_t i = 0; status == ZUMO_STATUS_OK && i < *actual; ++i)
            spaces[i].maxAddress = (64u << 20) - 1;
        return status;
    }
    ZumoReturn_t ZumoMemWrite(ZumoAddress_t at, uint32_t units, uint32_t unitSize, const uint8_t* data,
                              uint32_t* written, int8_t) override
    {
        writes.emplace_back(at.location.addr, units);
        const uint64_t bytes = uint64_t(units) * unitSize;
        if (at.location.addr + bytes > memory.size())
            memory.resize(at.location.addr + bytes);
        std::copy(data, data + bytes, memory.begin() + static_cast<long>(at.location.addr));
        *written = units;
        return ZUMO_STATUS_OK;
    }
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    std::vector<uint8_t> memory;
};

// A packet of many MiB (a large buffer of an image) reaches the target in writes of at most
// kWriteBytes, each where its bytes belong: none is too large for a connection's frame or outlasts
// its call time-out.
TEST_F(ApplicationLoadingTest, ALargePacketIsWrittenInPieces)
{
    RecordingTarget target(&core.adapter());
    for (const uint32_t bytes : {ApplicationLoader::kWriteBytes - 1, ApplicationLoader::kWriteBytes,
                                 5 * ApplicationLoader::kWriteBytes + 12345}) {
        target.writes.clear();
        target.memory.clear();
        std::vector<uint8_t> packet(bytes);
        for (size_t i = 0; i < packet.size(); ++i)
            packet[i] = static_cast<uint8_t>(i * 7 + i / 4099);
        ApplicationLoader client(&target);
        client.putPacket(0, 0x100, packet.data(), bytes, 0, 0);
        EXPECT_EQ(client.FailedPackets(), 0u) << bytes;
        uint64_t next = 0x100;
        for (const auto& [address, units] : target.writes) {
            EXPECT_LE(units, ApplicationLoader::kWriteBytes) << bytes;
            EXPECT_EQ(address, next) << bytes;
            next = address + units;
        }
        EXPECT_EQ(next, 0x100u + bytes);
        ASSERT_EQ(target.memory.size(), 0x100u + bytes);
        EXPECT_TRUE(std::equal(packet.begin(), packet.end(), target.memory.begin() + 0x100)) << bytes;
    }
}

TEST_F(ApplicationLoadingTest, TargetsThatCannotBeLoadedRaise)
{
    EXPECT_THROW(ApplicationLoader(nullptr), std::runtime_error);
    // A target that lists fewer spaces than it announced.
    struct ShortSpaces : ZumoCrashGuard {
        using ZumoCrashGuard::ZumoCrashGuard;
        ZumoReturn_t ZumoMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, ZumoMemSpaceInfo_t* r) override
        {
            const ZumoReturn_t status = ZumoCrashGuard::ZumoMemGetSpaces(s, d, a, r);
            *a = 0;
            return status;
        }
    } shortSpaces(&core.adapter());
    try {
        ApplicationLoader client(&shortSpaces);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ApplicationLoader: ZumoMemGetSpaces did not return all memory spaces.");
    }
}

TEST_F(ApplicationLoadingTest, DebugInformationOnlyLeavesTargetAndPcAlone)
{
    const std::string elf = Assemble(dir, "prog", kProgram, "-Ttext=0x1000 -Tdata=0x2000 -e start");
    auto engine = Bind();
    core.pc = 0x40;
    EXPECT_FALSE(engine->LoadApplication(QString::fromStdString(dir.Path() + "/none.elf"), true, false, false));
    EXPECT_FALSE(engine->applicationLoaded);
    ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(elf), true, false, false));
    EXPECT_TRUE(engine->applicationLoaded);
    EXPECT_EQ(core.pc, 0x40u);
    EXPECT_EQ(core.ram[0x1008], 0u); // nothing written
    EXPECT_EQ(engine->debugInfoDB->entryAddress, 0x1000u);
    // The line table names the source; the debug-information directory ends in a slash.
    EXPECT_EQ(engine->debugInfoFile.toStdString(), elf);
    EXPECT_EQ(engine->debugInfoBaseName.toStdString(), "prog.elf");
    EXPECT_EQ(engine->debugInfoDirectory.toStdString(), dir.Path() + "/");
    const DebugInfoDB::LineInfo* row = engine->debugInfoDB->lineInfo->GetLineInfoForAddress(0x1008);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->line, 10u);
    EXPECT_EQ(engine->extDebugInfoDB->lineInfo->GetLineInfoCount(), engine->debugInfoDB->lineInfo->GetLineInfoCount());

    // Now with the pc: the entry point is written, the rest stays as it was.
    ASSERT_TRUE(engine->LoadAppDebugInfoAndSetPC(QString::fromStdString(elf), false));
    EXPECT_EQ(core.pc, 0x1000u);
    core.pc = 0x40;
    ASSERT_TRUE(engine->LoadAppDebugInfoAndSetPC(QString::fromStdString(elf), true));
    EXPECT_EQ(core.pc, 0x40u);
}

// A FIFO that nobody writes, or a directory, is no image: refused at once, not read (the read of
// a FIFO would wait for a writer for ever).
TEST_F(ApplicationLoadingTest, FifosAndDirectoriesAreRefusedWithoutBlocking)
{
    const std::string fifo = dir.Path() + "/image.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto engine = Bind();
    for (const std::string& path : {fifo, dir.Path()}) {
        SCOPED_TRACE(path);
        auto loaded = std::async(std::launch::async, [&] {
            return engine->LoadApplication(QString::fromStdString(path), true, false, false);
        });
        if (loaded.wait_for(kt_test::ProgramBoundLeft()) == std::future_status::timeout) {
            // Release the blocked open and reads with writers that go at once.
            while (loaded.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            ADD_FAILURE() << "the load blocked";
        }
        EXPECT_FALSE(loaded.get());
        EXPECT_FALSE(engine->applicationLoaded);
    }
}

TEST_F(ApplicationLoadingTest, ImagesWithoutLineInformationLeaveTheFileNamesEmpty)
{
    const std::string elf = Assemble(dir, "bare", kProgram, "-Ttext=0x1000 -e start");
    debugger_test::Run("objcopy --strip-debug '" + elf + "'");
    auto engine = Bind();
    ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(elf), true, false, false));
    EXPECT_TRUE(engine->debugInfoFile.isEmpty());
    EXPECT_TRUE(engine->debugInfoBaseName.isEmpty());
    EXPECT_TRUE(engine->debugInfoDirectory.isEmpty());
}

TEST_F(ApplicationLoadingTest, MainFunctionsAreFoundInTheirOrder)
{
    struct Case {
        std::vector<std::string> functions;
        std::string main;
    } cases[] = {
        {{"helper", "main", "_main"}, "main"},
        {{"helper", "_main"}, "_main"},
        {{"start_kernel"}, "start_kernel"},
        {{"MAIN", "start_kernel"}, "MAIN"},
        {{"helper"}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string source = "        .text\n        .globl start\nstart:  nop\n";
        for (const std::string& f : c.functions)
            source += "        .globl " + f + "\n        .type " + f + ",@function\n" + f + ":  nop\n        ret\n"
                      + "        .size " + f + ",.-" + f + "\n";
        const std::string elf = Assemble(dir, "m" + std::to_string(n++), source, "-Ttext=0x1000 -e start");
        auto engine = Bind();
        ASSERT_TRUE(engine->LoadApplication(QString::fromStdString(elf), true, false, false));
        EXPECT_EQ(engine->FindMainFunction(), c.main);
        EXPECT_EQ(engine->hasMain, !c.main.empty()) << c.main;
    }
}

TEST_F(ApplicationLoadingTest, RawMemoryImagesInAndOut)
{
    auto engine = Bind();
    const QString hex = QString::fromStdString(dir.File("in.hex", "A B 1f\n"));
    EXPECT_EQ(engine->LoadMemoryFromFile(hex, true, 0, 0x100, 0x102), DebugEngine::MemoryFileLoaded);
    EXPECT_EQ(Ram(0x100, 3), (std::vector<uint8_t>{0x0A, 0x0B, 0x1F}));
    // A digit left alone at the end of the file is a byte of its own.
    const QString odd = QString::fromStdString(dir.File("odd.hex", "12 3"));
    EXPECT_EQ(engine->LoadMemoryFromFile(odd, true, 0, 0x110, 0x111), DebugEngine::MemoryFileLoaded);
    EXPECT_EQ(Ram(0x110, 2), (std::vector<uint8_t>{0x12, 0x03}));
    // Binary: a short file writes what it holds and says so; a long one fills only the range.
    const QString bin = QString::fromStdString(dir.File("in.bin", std::string("\x01\x02\x03\x04", 4)));
    EXPECT_EQ(engine->LoadMemoryFromFile(bin, false, 0, 0x200, 0x209), DebugEngine::MemoryFileTooShort);
    EXPECT_EQ(Ram(0x200, 5), (std::vector<uint8_t>{1, 2, 3, 4, 0}));
    EXPECT_EQ(engine->LoadMemoryFromFile(bin, false, 0, 0x300, 0x301), DebugEngine::MemoryFileLoaded);
    EXPECT_EQ(Ram(0x300, 3), (std::vector<uint8_t>{1, 2, 0}));
    // A file of more than one block.
    std::string big(3000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    const QString large = QString::fromStdString(dir.File("big.bin", big));
    EXPECT_EQ(engine->LoadMemoryFromFile(large, false, 0, 0x1000, 0x1000 + 2999), DebugEngine::MemoryFileLoaded);
    EXPECT_EQ(Ram(0x1000, 3000), std::vector<uint8_t>(big.begin(), big.end()));

    struct Case {
        uint32_t space;
        uint64_t first, last;
        int code;
    } refused[] = {{7, 0, 1, DebugEngine::MemoryFileNoSpace},
                   {0, 0x10000, 0x10001, DebugEngine::MemoryFileFirstOutside},
                   {0, 0xFFFF, 0x10000, DebugEngine::MemoryFileLastOutside}};
    for (const Case& c : refused) {
        EXPECT_EQ(engine->LoadMemoryFromFile(bin, false, c.space, c.first, c.last), c.code);
        EXPECT_EQ(engine->StoreMemoryToFile(QString::fromStdString(dir.Path() + "/out"), false, c.space, c.first,
                                            c.last),
                  c.code);
    }
    EXPECT_EQ(engine->LoadMemoryFromFile(QString::fromStdString(dir.Path() + "/none"), false, 0, 0, 1),
              DebugEngine::MemoryFileCannotOpen);

    // Stored as text: eight units a line, upper-case digits, a blank after each.
    for (int i = 0; i < 10; ++i)
        core.ram[0x400 + i] = static_cast<uint8_t>(0xA0 + i);
    const QString text = QString::fromStdString(dir.Path() + "/out.txt");
    EXPECT_EQ(engine->StoreMemoryToFile(text, true, 0, 0x400, 0x402), DebugEngine::MemoryFileStored);
    EXPECT_EQ(debugger_test::Run("cat '" + text.toStdString() + "'"), "A0 A1 A2 \n");
    EXPECT_EQ(engine->StoreMemoryToFile(text, true, 0, 0x400, 0x409), DebugEngine::MemoryFileStored);
    EXPECT_EQ(debugger_test::Run("cat '" + text.toStdString() + "'"), "A0 A1 A2 A3 A4 A5 A6 A7 \nA8 A9 \n");
    // Binary round trip of the large range.
    const QString back = QString::fromStdString(dir.Path() + "/back.bin");
    EXPECT_EQ(engine->StoreMemoryToFile(back, false, 0, 0x1000, 0x1000 + 2999), DebugEngine::MemoryFileStored);
    EXPECT_EQ(debugger_test::Run("cmp '" + back.toStdString() + "' '" + large.toStdString() + "' && echo same"), "same\n");
    // A file that cannot take the data is no stored range.
    EXPECT_EQ(engine->StoreMemoryToFile("/dev/full", false, 0, 0x1000, 0x1000 + 2999),
              DebugEngine::MemoryFileCannotOpen);
}

} // namespace
