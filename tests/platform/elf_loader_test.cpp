// The ELF loader: its load-file parser and image list, the mapping of image packets onto
// regions with their gaps and copies, and whole loads of images made by the host toolchain into
// a RAM device and onto a UART's data register.
#include "test_composites.h"

#include "bus/master/transaction_generator.h"
#include "gen/platform/elf_loader.h"
#include "gen/platform/elf_loader_services.h"
#include "gen/platform/ku101_uart.h"
#include "bus/bus_decoder.h"
#include "bus/slave/bus_slave.h"
#include "tests/bus/bus_test_support.h"
#include "tests/bus/endpoint_test_support.h"
#include "tests/simcontrol/kernel_fixture.h"
#include "tests/tools/unique_temp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;
using namespace platformtest;
using ::testing::HasSubstr;

const char kStart[] = "** ELF_SECTION_RELOC_START **\n";
const char kEnd[] = "** ELF_SECTION_RELOC_END **\n";

struct Parsed
{
    bool failed;
    std::vector<RelocationRegion> regions;
    bool mecid = false;
    std::string messages;
};

Parsed parse(const std::string& text)
{
    std::istringstream in(text);
    std::ostringstream err;
    Parsed p;
    p.failed = parseRelocationFile(in, "map.txt", p.regions, p.mecid, err);
    p.messages = err.str();
    return p;
}

TEST(ElfLoadFile, RegionLines)
{
    const Parsed p = parse(std::string("preamble, ignored\n") + kStart +
                           "# a comment line\n"
                           "\n"
                           "ram, 0x80000000, 0x80000000, 0x0, 0x10000000, NS\n"
                           "sec,0x0,0xFF000000,0x0,0x100000,RL,0x12\n"
                           "two words ,  10 , 20 ,0, 8 , R T  # comment, with a comma\n"
                           "crlf,5,6,0,1,S\r\n"
                           "same,0x10,0x60,0,1,NS\n"
                           "nothing without commas here\n" +
                           kEnd + "junk after the end, never read\n");
    ASSERT_FALSE(p.failed) << p.messages;
    EXPECT_EQ(p.messages, "");
    EXPECT_TRUE(p.mecid);
    ASSERT_EQ(p.regions.size(), 5u);
    // Sorted by ipa, stable: "two words" (0x10) before "same" (0x10).
    const char* names[] = {"sec", "crlf", "two words ", "same", "ram"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(p.regions[i].name, names[i]);
    EXPECT_EQ(p.regions[0].pa, 0xFF000000u);
    EXPECT_EQ(p.regions[0].space, kSpaceRealm);
    EXPECT_EQ(p.regions[0].mecid, 0x12);
    EXPECT_EQ(p.regions[2].space, kSpaceRoot);
    EXPECT_EQ(p.regions[2].size, 8u);
    EXPECT_EQ(p.regions[4].space, kSpaceNonSecure);
    EXPECT_EQ(p.regions[4].size, 0x10000000u);
    EXPECT_EQ(p.regions[1].space, kSpaceSecure);
}

TEST(ElfLoadFile, ErrorsStopAtTheLineAndKeepWhatWasRead)
{
    struct Case
    {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"r,zz,0,0,1,NS", "map.txt: ipa field parse error in line r,zz,0,0,1,NS"},
        {"r,1", "map.txt: ipa field parse error in line r,1"},
        {"r,1,x,0,1,NS", "map.txt: pa field parse error in line r,1,x,0,1,NS"},
        {"r,1,2,,1,NS", "map.txt: offset field parse error in line r,1,2,,1,NS"},
        {"r,1,2,0,y,NS", "map.txt: size field parse error in line r,1,2,0,y,NS"},
        {"r,1,2,0,1,ns", "map.txt: security field parse error in line r,1,2,0,1,ns"},
        {"r,1,2,0,1,NS,0x12 ", "map.txt: mecid parse error in line r,1,2,0,1,NS,0x12 "},
        {"r,1,2,0,1,NS,0x10000", "map.txt: mecid parse error in line r,1,2,0,1,NS,0x10000"},
        {"r,1,2,0,1,NS,", "map.txt: mecid parse error in line r,1,2,0,1,NS,"},
        // Sizes that wrap the address space or are empty would write past what the file meant.
        {"r,1,2,0,0,NS", "map.txt: size field parse error in line r,1,2,0,0,NS"},
        {"r,0x1000,0,0,0xFFFFFFFFFFFFF001,NS", "map.txt: size field parse error"},
        {"r,0,0xFFFFFFFFFFFFFFFF,0,2,NS", "map.txt: size field parse error"},
        {"r,0x10000000000000000,0,0,1,NS", "map.txt: ipa field parse error"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(std::string(kStart) + "ok,0x100,0,0,4,S\n" + c.line + "\nlater,0,0,0,1,S\n" + kEnd);
        EXPECT_TRUE(p.failed) << c.line;
        EXPECT_THAT(p.messages, HasSubstr(c.message)) << c.line;
        EXPECT_THAT(p.messages, HasSubstr("map.txt: Relocation load file parse error")) << c.line;
        ASSERT_EQ(p.regions.size(), 1u) << c.line;
        EXPECT_EQ(p.regions[0].name, "ok");
    }
    // The largest region that still fits: up to the last byte of the address space.
    const Parsed top = parse(std::string(kStart) + "top,0xFFFFFFFFFFFFF000,0xFFFFFFFFFFFFF000,0,0x1000,S\n" + kEnd);
    EXPECT_FALSE(top.failed) << top.messages;
    // Trailing blanks after the space word are fine without a MECID.
    EXPECT_FALSE(parse(std::string(kStart) + "r,1,2,0,1,NS   \n" + kEnd).failed);
}

TEST(ElfLoadFile, MarkersMissing)
{
    Parsed p = parse("ram,0,0,0,1,NS\n");
    EXPECT_TRUE(p.failed);
    EXPECT_EQ(p.messages, "map.txt: Relocation load file parse error\nFile not good\n");
    EXPECT_TRUE(p.regions.empty());
    p = parse(std::string(kStart) + "ram,0,0,0,1,NS\n");
    EXPECT_TRUE(p.failed);
    EXPECT_EQ(p.regions.size(), 1u);
    EXPECT_THAT(p.messages, HasSubstr("File not good"));
    p = parse(std::string("  ") + kStart + kEnd); // the marker must be the whole line
    EXPECT_TRUE(p.failed);
}

TEST(ElfImageList, ItemsAndTheirLoadFiles)
{
    struct Case
    {
        const char* elf;
        std::vector<std::pair<std::string, std::string>> items;
    };
    const Case cases[] = {
        {"a.elf", {{"a.elf", "L"}}},
        {"a.elf:a.map,b.elf", {{"a.elf", "a.map"}, {"b.elf", "L"}}},
        {"a.elf:,b.elf:b.map", {{"a.elf", ""}, {"b.elf", "b.map"}}},
        {"C:\\img.elf:C:\\img.map", {{"C:\\img.elf", "C:\\img.map"}}},
        {"C:\\img.elf", {{"C:\\img.elf", "L"}}},
        {"a,bc:", {{"a", "L"}, {"bc", ""}}},
        // A one-letter name before the colon reads as a drive letter.
        {"a,b:", {{"a", "L"}, {"b:", "L"}}},
    };
    for (const Case& c : cases) {
        const std::vector<ImageItem> got = splitImageList(c.elf, "L");
        ASSERT_EQ(got.size(), c.items.size()) << c.elf;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].image, c.items[i].first) << c.elf;
            EXPECT_EQ(got[i].relocation, c.items[i].second) << c.elf;
        }
    }
}

// A memory behind a real bus master and slave that records the address space of every debug
// write it takes.
struct SpaceMemory
{
    SpaceMemory() : bus(0, 6)
    {
        bus.slave->findPort("device")->disconnectAll();
        device.write.bindBehaviour<&SpaceMemory::write>(this);
        device.debugWrite.bindBehaviour<&SpaceMemory::write>(this);
        device.read.bindBehaviour<&SpaceMemory::read>(this);
        device.debugRead.bindBehaviour<&SpaceMemory::read>(this);
        bus.slave->findPort("device")->connect(&device);
        generator = bus.generator();
    }
    pv::Tx_Result write(pv::WriteTransaction tx)
    {
        const uint32_t space = tx.attributes ? tx.attributes->addressSpaceCode() : 9;
        const uint64_t n = tx.getAccessByteWidth();
        if (failAt && tx.address <= failAt && failAt < tx.address + n)
            return pv::Tx_Result::ABORT;
        for (uint64_t i = 0; i < n; ++i)
            bytes[{space, tx.address + i}] = tx.getData()[i];
        writes.push_back({space, tx.address, n});
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result read(pv::ReadTransaction) { return pv::Tx_Result::OK; }
    std::string at(uint32_t space, uint64_t address, size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            auto it = bytes.find({space, address + i});
            s += it == bytes.end() ? '?' : static_cast<char>(it->second);
        }
        return s;
    }

    struct Write
    {
        uint32_t space;
        uint64_t address;
        uint64_t width;
    };
    bus_test::MasterAndSlave bus;
    pv::Device device;
    pv::TransactionGenerator* generator;
    std::map<std::pair<uint32_t, uint64_t>, uint8_t> bytes;
    std::vector<Write> writes;
    uint64_t failAt = 0;
};

TEST(ElfPackets, CopiesToEachSpaceInOrderWithoutRegions)
{
    SpaceMemory m;
    std::ostringstream err;
    ElfLoaderObjectLoaderInterface client(m.generator, true, true, true, err);
    const std::string data = "0123456789abcdefXYZ"; // 19 bytes from an odd address
    client.putPacket(0, 0x1005, reinterpret_cast<const unsigned char*>(data.data()), 19, 0, 0);
    for (uint32_t space : {0u, 1u, 2u, 3u})
        EXPECT_EQ(m.at(space, 0x1005, 19), data) << space;
    // S, NS, RL, RT; within each: 3 bytes to the 8-byte boundary, two words, then 0 bytes.
    std::vector<uint32_t> spaces;
    for (const auto& w : m.writes)
        if (spaces.empty() || spaces.back() != w.space)
            spaces.push_back(w.space);
    EXPECT_EQ(spaces, (std::vector<uint32_t>{0, 1, 3, 2}));
    ASSERT_EQ(m.writes.size(), 4u * 5u);
    const uint64_t widths[] = {1, 1, 1, 8, 8};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(m.writes[i].width, widths[i]) << i;
    EXPECT_EQ(err.str(), "");

    SpaceMemory secureOnly;
    ElfLoaderObjectLoaderInterface plain(secureOnly.generator, false, false, false, err);
    plain.putPacket(0, 0, reinterpret_cast<const unsigned char*>(data.data()), 4, 0, 0);
    for (const auto& w : secureOnly.writes)
        EXPECT_EQ(w.space, 0u);
}

TEST(ElfPackets, RegionsPlacePiecesAndReportGaps)
{
    SpaceMemory m;
    std::ostringstream err;
    ElfLoaderObjectLoaderInterface client(m.generator, true, false, false, err);
    std::istringstream map(std::string(kStart) +
                           "a,0x1000,0x9000,0,0x10,NS\n"
                           "b,0x1018,0x20000,0,0x8,RL\n"
                           "c,0x1014,0x30000,0,0x8,S\n" + kEnd);
    std::ostringstream parseErr;
    ASSERT_FALSE(parseRelocationFile(map, "m", client.regions, client.mecidPresent, parseErr));
    std::string data(0x30, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('A' + i % 26);
    client.putPacket(0, 0x1000, reinterpret_cast<const unsigned char*>(data.data()), 0x30, 0, 0);
    EXPECT_EQ(m.at(1, 0x9000, 0x10), data.substr(0, 0x10));
    EXPECT_EQ(m.at(0, 0x30000, 0x8), data.substr(0x14, 8)); // overlaps b: written once per region
    EXPECT_EQ(m.at(3, 0x20000, 0x8), data.substr(0x18, 8));
    EXPECT_EQ(err.str(), "no loadfile match for elf region at IPA 0x1010 size 0x4\n"
                         "no loadfile match for elf region at IPA 0x1020 size 0x10\n");
    // Nothing is written for the gaps, in any space.
    for (const auto& w : m.writes)
        EXPECT_FALSE((w.address >= 0x1010 && w.address < 0x1014) || (w.address >= 0x1020 && w.address < 0x1030));
}

// Words are written in bursts only as far as the path of their first word reaches: a decoder
// window that ends inside a page (at 0x7F8 here) sends the rest of the page to the next window,
// as single words would.
TEST(ElfPackets, BurstsStopWhereTheirPathEnds)
{
    bustest::Owner owner;
    auto* decoder = new pv::BusDecoder("top:decoder");
    owner.addChild(decoder);
    pv::BusSlave a("top.a", nullptr, 0, 6, 0, 0), b("top.b", nullptr, 0, 6, 0, 0);
    pv::BusMasterImpl master("top.m", nullptr);
    ASSERT_TRUE(master.pvbus_m.connect(&decoder->upstream));
    ASSERT_TRUE(decoder->mapRange(0x0, 0x7F7, 0, 0)->connect(a.findPort("pvbus_s")));
    ASSERT_TRUE(decoder->mapRange(0x7F8, 0x2FFF, 0, 0)->connect(b.findPort("pvbus_s")));
    for (pv::BusSlave* s : {&a, &b}) {
        pv::BusSlaveControl control;
        control.connect(s->findPort("control"));
        control.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    }
    pv::TransactionMasterControl control;
    control.connect(master.findPort("control"));
    std::unique_ptr<pv::TransactionGenerator> loader(control.createTransactionGenerator());
    std::unique_ptr<pv::TransactionGenerator> reader(control.createTransactionGenerator());

    std::string data(0x3000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 256);
    std::ostringstream err;
    ElfLoaderObjectLoaderInterface client(loader.get(), false, false, false, err);
    client.putPacket(0, 0, reinterpret_cast<const unsigned char*>(data.data()), 0x3000, 0, 0);
    EXPECT_EQ(err.str(), "");
    std::string back(0x3000, '\0');
    for (size_t i = 0; i < back.size(); ++i)
        ASSERT_TRUE(reader->read(i, 0, reinterpret_cast<uint8_t*>(&back[i]), true, nullptr)) << i;
    EXPECT_EQ(back, data);
    // Behind the decoder: window A holds nothing past its end, window B from its start.
    uint8_t past = 0xAB;
    pv::BusMasterImpl probe("top.probe", nullptr);
    ASSERT_TRUE(probe.pvbus_m.connect(a.findPort("pvbus_s")));
    pv::TransactionMasterControl probeControl;
    probeControl.connect(probe.findPort("control"));
    std::unique_ptr<pv::TransactionGenerator> intoA(probeControl.createTransactionGenerator());
    ASSERT_TRUE(intoA->read(0x800, 0, &past, true, nullptr));
    EXPECT_EQ(past, 0) << "a burst ran past its window into the memory behind it";
}

TEST(ElfPackets, AFailedWriteIsReportedWithTheEndOfThePiece)
{
    SpaceMemory m;
    m.failAt = 0x2008;
    std::ostringstream err;
    ElfLoaderObjectLoaderInterface client(m.generator, true, false, false, err);
    const std::string data(16, 'x');
    client.putPacket(0, 0x2000, reinterpret_cast<const unsigned char*>(data.data()), 16, 0, 0);
    EXPECT_EQ(err.str(), "elf loading error at PA 0x2010_S\nelf loading error at PA 0x2010_NS\n");
    EXPECT_EQ(client.failedWrites, 2u);
    // The first failed piece, whole, for the summary that names it.
    EXPECT_EQ(client.firstFailure.first, 0x2000u);
    EXPECT_EQ(client.firstFailure.last, 0x200Fu);
    EXPECT_EQ(client.firstFailure.space, 0u);
    EXPECT_EQ(m.at(0, 0x2000, 8), std::string(8, 'x')); // the other words were still written
}

// A zero fill over memory, a device region and an aborting region: the memory is cleared by the
// bus's fill, the device gets debug writes of zeros for each of its bytes, the aborting region
// is reported once (with the end of its first page, as a failed packet gives the end of its
// piece), and the memory after it is cleared all the same.
TEST(ElfLoaderZeroFill, DevicesGetTheirZerosWrittenAndAnAbortingRegionIsReportedOnce)
{
    bus_test::MasterAndSlave bus;
    bus.makeMemory();
    bus.slaveControl.setAccess(0x3000, 0x5000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    bus.slaveControl.setAccess(0x7000, 0x8000, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
    pv::TransactionGenerator* g = bus.generator();
    std::fill(bus.device.bytes.begin(), bus.device.bytes.end(), 0x5A);
    const uint8_t mark = 0xA5;
    for (uint64_t a : {0x17FFull, 0x1800ull, 0x2FFFull, 0x5000ull, 0x6FFFull, 0x8000ull, 0x97FEull, 0x97FFull, 0x9800ull})
        ASSERT_TRUE(g->write8(a, &mark, true));
    bus.device.calls.clear();
    std::ostringstream err;
    ElfLoaderObjectLoaderInterface client(g, false, false, false, err);
    client.putZeroFill(0, 0x1800, 0x8000, 0, 0);
    EXPECT_EQ(err.str(), "elf loading error at PA 0x8000_S\n");
    EXPECT_EQ(client.failedWrites, 1u);
    EXPECT_EQ(client.firstFailure.first, 0x7000u);
    EXPECT_EQ(client.firstFailure.last, 0x7FFFu);
    for (uint64_t a : {0x17FFull, 0x9800ull}) {
        uint8_t b = 0;
        ASSERT_TRUE(g->read8(a, &b, true));
        EXPECT_EQ(b, mark) << std::hex << a;
    }
    for (uint64_t a : {0x1800ull, 0x2FFFull, 0x5000ull, 0x6FFFull, 0x8000ull, 0x97FEull, 0x97FFull}) {
        uint8_t b = 0xEE;
        ASSERT_TRUE(g->read8(a, &b, true));
        EXPECT_EQ(b, 0) << std::hex << a;
    }
    // The device saw its own region only, every byte of it written with zeros by debug writes.
    uint64_t written = 0;
    for (const auto& call : bus.device.calls) {
        EXPECT_TRUE(call.write && call.debug);
        EXPECT_GE(call.address, 0x3000u);
        EXPECT_LE(call.address + call.width, 0x5000u);
        written += call.width;
    }
    EXPECT_EQ(written, 0x2000u);
    EXPECT_EQ(std::count(bus.device.bytes.begin() + 0x3000, bus.device.bytes.begin() + 0x5000, 0), 0x2000);
    EXPECT_EQ(bus.device.bytes[0x2FFF], 0x5A);
    EXPECT_EQ(bus.device.bytes[0x5000], 0x5A);
}

// ---------------------------------------------------------------- whole loads

// Removed when the test program ends.
std::string scratch(const std::string& name) { return kt_test::UniqueTempPath("elf_" + name); }

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// An image with three loadable segments at 0x0, 0x100000 and 0x7FF00000, made by the host
// assembler and linker.
std::string threeSegmentImage()
{
    const std::string s = scratch("three.s"), ld = scratch("three.ld"), o = scratch("three.o"),
                      elf = scratch("three.elf");
    std::ofstream(s) << ".globl start\n"
                        ".section .seg0,\"aw\"\nstart: .ascii \"segment zero\"\n.fill 301,1,0xA5\n"
                        ".section .seg1,\"aw\"\n.quad 0x1122334455667788\n.ascii \"one, odd length\"\n"
                        ".section .seg2,\"aw\"\n.byte 1,2,3,4,5,6,7,8,9,10,11,12,13\n";
    std::ofstream(ld) << "ENTRY(start)\nPHDRS { p0 PT_LOAD; p1 PT_LOAD; p2 PT_LOAD; }\n"
                         "SECTIONS {\n . = 0x0; .seg0 : { *(.seg0) } :p0\n"
                         " . = 0x100000; .seg1 : { *(.seg1) } :p1\n"
                         " . = 0x7FF00000; .seg2 : { *(.seg2) } :p2\n"
                         " /DISCARD/ : { *(.note*) *(.comment) }\n}\n";
    run("as --64 -o " + o + " " + s);
    run("ld -nostdlib -o " + elf + " -T " + ld + " " + o);
    return elf;
}

// What objcopy says a section holds.
std::string sectionBytes(const std::string& elf, const std::string& section)
{
    const std::string out = scratch("section.bin");
    run("objcopy -O binary -j " + section + " " + elf + " " + out);
    return slurp(out);
}

// The address readelf gives a program header of.
uint64_t segmentAddress(const std::string& elf, int index)
{
    const std::string out = scratch("phdrs.txt");
    run("readelf -lW " + elf + " | awk '$1==\"LOAD\"{print $3}' > " + out);
    std::istringstream in(slurp(out));
    std::string line;
    for (int i = 0; i <= index; ++i)
        std::getline(in, line);
    return std::strtoull(line.c_str(), nullptr, 16);
}

const SubInstanceRow loadBenchSubs[] = {
    {"ram", "RAMDevice", nullptr},
    {"elfloader", "ElfLoader", nullptr},
};
const ComponentDescription loadBenchDescription = {
    "LoadBench", "Other", "an ELF loader writing into a RAM", "1", nullptr, 0, nullptr, 0, loadBenchSubs, 2, true};

// The loader's bus goes straight to the RAM's bus slave, which serves memory everywhere.
class LoadBench : public GeneratedComponent
{
public:
    LoadBench(const char* name, mn::SimulationContext* context, const mn::Params& params)
        : GeneratedComponent(loadBenchDescription, name, context, params)
    {
        construct(true);
    }
    static const ComponentDescription& description() { return loadBenchDescription; }
    Component_RAMDevice& ram() { return dynamic_cast<Component_RAMDevice&>(*subInstance("ram")); }
    Component_ElfLoader& loader() { return dynamic_cast<Component_ElfLoader&>(*subInstance("elfloader")); }

    std::string contents(uint64_t address, size_t n)
    {
        std::vector<uint64_t> elements(n);
        EXPECT_EQ(ram().debugReadContents(0, 0, address, static_cast<uint32_t>(n), elements.data(), false, nullptr),
                  0u);
        std::string s;
        for (uint64_t e : elements)
            s += static_cast<char>(e);
        return s;
    }

protected:
    void connectSubInstancePorts() override
    {
        ASSERT_TRUE(subInstance("elfloader")->findPort("pvbus_m")->connect(subInstance("ram")->findPort("pvbus")));
    }
};

std::unique_ptr<LoadBench> loadInto(const mn::Params& params)
{
    ComponentFactoryClass<LoadBench> factory;
    // Memory never written reads zeros, not the RAM's default fill pattern.
    mn::Params withZeroFill = params;
    mn::ParameterValue(withZeroFill, "ram.fill1").assign("0");
    mn::ParameterValue(withZeroFill, "ram.fill2").assign("0");
    std::unique_ptr<LoadBench> bench(
        dynamic_cast<LoadBench*>(factory.instantiate("bench", platformContext(), withZeroFill)));
    bench->control_configure({});
    bench->control_init();
    bench->control_reset(0);
    return bench;
}

TEST(ElfLoad, ThreeSegmentsPlainAndCompressedMatchObjcopy)
{
    const std::string elf = threeSegmentImage();
    const std::string gz = scratch("three.elf.gz");
    run("gzip -c " + elf + " > " + gz);
    const char* sections[] = {".seg0", ".seg1", ".seg2"};
    for (const std::string& image : {elf, gz}) {
        auto bench = loadInto({{"elfloader.elf", image}, {"ram.size", "0x80000000"}});
        for (int i = 0; i < 3; ++i) {
            const std::string expected = sectionBytes(elf, sections[i]);
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(bench->contents(segmentAddress(elf, i), expected.size()), expected) << image << sections[i];
        }
        bench->control_terminate();
    }
}

// Resident memory of the process, in bytes.
uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// An image with a word of data at 0x1000 and a .bss of bssBytes at 0x10000000, made by the
// host assembler and linker.
std::string bssImage(uint64_t bssBytes)
{
    const std::string s = scratch("bss.s"), ld = scratch("bss.ld"), o = scratch("bss.o"), elf = scratch("bss.elf");
    std::ofstream(s) << ".globl start\n.data\nstart: .quad 0x0123456789abcdef\n"
                        ".bss\n.globl big\nbig: .skip " << bssBytes << "\n";
    std::ofstream(ld) << "ENTRY(start)\nSECTIONS {\n . = 0x1000; .data : { *(.data) }\n"
                         " . = 0x10000000; .bss : { *(.bss) }\n /DISCARD/ : { *(.note*) *(.comment) }\n}\n";
    run("as --64 -o " + o + " " + s);
    run("ld -nostdlib -o " + elf + " -T " + ld + " " + o);
    return elf;
}

TEST(ElfLoad, ZeroFillClearsWhatWasWrittenAndLeavesTheRestUntouched)
{
    constexpr uint64_t kBss = uint64_t(64) << 20;
    constexpr uint64_t kBase = 0x10000000;
    const std::string elf = bssImage(kBss);
    const uint64_t before = residentBytes();
    auto bench = loadInto({{"elfloader.elf", elf}, {"ram.size", "0x80000000"}});
    // Memory never written reads zero already: the fill gives it no storage, nor a record of
    // any of its pages (storage alone would be the .bss's size).
    EXPECT_LT(residentBytes() - before, kBss) << "the .bss was given storage";
    auto* slave = dynamic_cast<pv::BusSlave*>(bench->ram().subInstance("bus_slave"));
    ASSERT_NE(slave, nullptr);
    const auto pagesIn = [&](uint64_t first, uint64_t end) {
        std::vector<uint64_t> bases;
        for (auto it = slave->pages().lower_bound(first); it != slave->pages().end() && it->first < end; ++it)
            bases.push_back(it->first);
        return bases;
    };
    EXPECT_EQ(pagesIn(kBase, kBase + kBss), std::vector<uint64_t>{});
    EXPECT_EQ(bench->contents(0x1000, 8), std::string("\xef\xcd\xab\x89\x67\x45\x23\x01", 8));

    // What a previous run left in the .bss, at its edges and in between, is cleared by the next
    // load; the bytes on either side of it are not the loader's.
    struct Mark
    {
        uint64_t address;
        size_t bytes;
    } marks[] = {{kBase - 3, 11}, {kBase + 0x12345, 5000}, {kBase + kBss / 2 - 1, 2}, {kBase + kBss - 6, 14}};
    for (const Mark& m : marks) {
        std::vector<uint64_t> pattern(m.bytes, 0xA5);
        ASSERT_EQ(bench->ram().debugWriteContents(0, 0, m.address, static_cast<uint32_t>(m.bytes), pattern.data(), false,
                                                  nullptr),
                  0u);
    }
    ASSERT_TRUE(bench->loader().loadImages());
    // Only the pages the marks had written are touched by the reload.
    EXPECT_EQ(pagesIn(kBase, kBase + kBss),
              (std::vector<uint64_t>{kBase, kBase + 0x12000, kBase + 0x13000, kBase + kBss / 2 - 0x1000, kBase + kBss / 2,
                                     kBase + kBss - 0x1000}));
    for (const Mark& m : marks) {
        const std::string got = bench->contents(m.address, m.bytes);
        for (size_t i = 0; i < m.bytes; ++i) {
            const uint64_t at = m.address + i;
            const bool inBss = at >= kBase && at < kBase + kBss;
            EXPECT_EQ(static_cast<uint8_t>(got[i]), inBss ? 0 : 0xA5) << std::hex << "at 0x" << at;
        }
    }
    bench->control_terminate();
}

TEST(ElfLoad, ZeroFillOverAMemoryShowingAPatternWritesZeros)
{
    const std::string elf = bssImage(0x3001);
    ComponentFactoryClass<LoadBench> factory;
    std::unique_ptr<LoadBench> bench(dynamic_cast<LoadBench*>(factory.instantiate(
        "bench", platformContext(), {{"elfloader.elf", elf}, {"ram.size", "0x80000000"}, {"ram.fill1", "0x11223344"},
                                     {"ram.fill2", "0x55667788"}})));
    bench->control_configure({});
    bench->control_init();
    bench->control_reset(0);
    EXPECT_EQ(bench->contents(0x10000000, 0x3001), std::string(0x3001, '\0'));
    // Past the .bss the memory shows its pattern still, as it does far from the image.
    const std::string pattern = bench->contents(0x20003001, 7);
    EXPECT_NE(pattern, std::string(7, '\0'));
    EXPECT_EQ(bench->contents(0x10003001, 7), pattern);
    bench->control_terminate();
}

TEST(ElfLoad, AHoleInTheLoadFileIsReportedWithReadelfNumbers)
{
    const std::string elf = threeSegmentImage();
    const std::string map = scratch("hole.map");
    const uint64_t seg1 = segmentAddress(elf, 1);
    const std::string seg1Bytes = sectionBytes(elf, ".seg1");
    // The map covers all but the first 8 bytes of the middle segment.
    char lines[512];
    std::snprintf(lines, sizeof lines,
                  "%slow,0,0,0,0x1000,NS\nmid,0x%llx,0x%llx,0,0x%llx,NS\nhigh,0x7FF00000,0x7FF00000,0,0x100,NS\n%s",
                  kStart, static_cast<unsigned long long>(seg1 + 8), static_cast<unsigned long long>(seg1 + 8),
                  static_cast<unsigned long long>(seg1Bytes.size() - 8), kEnd);
    std::ofstream(map) << lines;
    testing::internal::CaptureStderr();
    auto bench = loadInto({{"elfloader.elf", elf + ":" + map}, {"ram.size", "0x80000000"}});
    const std::string err = testing::internal::GetCapturedStderr();
    char expected[128];
    std::snprintf(expected, sizeof expected, "no loadfile match for elf region at IPA 0x%llx size 0x8\n",
                  static_cast<unsigned long long>(seg1));
    EXPECT_THAT(err, HasSubstr(expected));
    EXPECT_EQ(bench->contents(seg1 + 8, seg1Bytes.size() - 8), seg1Bytes.substr(8));
    EXPECT_EQ(bench->contents(seg1, 8), std::string(8, '\0')) << "the hole stays unwritten";
    bench->control_terminate();
}

TEST(ElfLoad, LoadFileThatDoesNotParseLeavesTheImageOut)
{
    const std::string elf = threeSegmentImage();
    const std::string map = scratch("bad.map");
    std::ofstream(map) << kStart << "low,0,0,0,0,NS\n" << kEnd;
    testing::internal::CaptureStderr();
    auto bench = loadInto({{"elfloader.elf", elf + ":" + map + "," + elf + ":" + scratch("missing.map")},
                           {"ram.size", "0x80000000"}});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("size field parse error in line low,0,0,0,0,NS"));
    EXPECT_THAT(err, HasSubstr("File not found: " + scratch("missing.map")));
    EXPECT_FALSE(bench->loader().loadImages());
    EXPECT_EQ(bench->contents(0, 12), std::string(12, '\0')) << "no partial load";
    bench->control_terminate();
}

// "Hello" without a processor: a load file puts each byte of the image's .data onto the data
// register of a UART, which writes them to its output file.
const SubInstanceRow helloSubs[] = {
    {"uart", "KU101_Uart", nullptr},
    {"elfloader", "ElfLoader", nullptr},
};
const ComponentDescription helloDescription = {
    "HelloBench", "Other", "an ELF loader writing into a UART", "1", nullptr, 0, nullptr, 0, helloSubs, 2, true};
class HelloBench : public GeneratedComponent
{
public:
    HelloBench(const char* name, mn::SimulationContext* context, const mn::Params& params)
        : GeneratedComponent(helloDescription, name, context, params)
    {
        construct(true);
    }
    static const ComponentDescription& description() { return helloDescription; }

protected:
    void connectSubInstancePorts() override
    {
        ASSERT_TRUE(subInstance("elfloader")->findPort("pvbus_m")->connect(subInstance("uart")->findPort("pvbus")));
    }
};

TEST(ElfLoad, HelloWithoutAProcessor)
{
    const std::string s = scratch("hello.s"), o = scratch("hello.o"), elf = scratch("hello.elf"),
                      map = scratch("hello.map"), out = scratch("hello.out");
    std::ofstream(s) << ".globl _start\n.text\n_start: ret\n"
                        ".data\n.ascii \"Hello, world!\\n\\tfrom the ELF loader\\n\"\n.byte 0, 0x7f, 0xff\n";
    run("as --64 -o " + o + " " + s);
    run("ld -nostdlib -Ttext=0x1000 -Tdata=0x2000 -o " + elf + " " + o);
    const std::string data = sectionBytes(elf, ".data");
    std::ofstream m(map);
    m << kStart;
    for (size_t i = 0; i < data.size(); ++i)
        m << "c" << i << ",0x" << std::hex << 0x2000 + i << ",0x0,0,1,NS\n" << std::dec;
    m << kEnd;
    m.close();
    ComponentFactoryClass<HelloBench> factory;
    std::unique_ptr<HelloBench> bench(dynamic_cast<HelloBench*>(factory.instantiate(
        "hello", platformContext(),
        {{"elfloader.elf", elf + ":" + map}, {"uart.out_file", out}, {"uart.uart_enable", "1"}})));
    testing::internal::CaptureStderr();
    bench->control_configure({});
    bench->control_init();
    bench->control_reset(0);
    bench->control_terminate();
    const std::string err = testing::internal::GetCapturedStderr();
    // Each byte goes to UARTDR; the zero byte appears as <NUL>; text is gaps only for .text.
    std::string expected;
    for (char c : data)
        expected += c == '\0' ? std::string("<NUL>") : std::string(1, c);
    EXPECT_EQ(slurp(out), expected);
    EXPECT_THAT(err, HasSubstr("no loadfile match for elf region at IPA 0x1000 size 0x1\n"));
}

TEST(ElfLoadKernel, AnImageThatCannotBeOpenedEndsTheRunBeforeItBegins)
{
    simtest::setUpKernel();
    // As in the simulator: reports are counted and shown; the run's end is the export layer's.
    sc_core::sc_report_handler::set_actions(sc_core::SC_FATAL, sc_core::SC_LOG | sc_core::SC_DISPLAY);
    sc_core::sc_report_handler::set_actions(sc_core::SC_ERROR, sc_core::SC_LOG | sc_core::SC_DISPLAY);
    hob::hob_evs_base* base = new hob::hob_evs_base("sys.bench", new ComponentFactoryClass<LoadBench>());
    std::vector<std::string> args = {"sim", "-C", "elfloader.elf=/nonexistent/image.elf", "-C", "ram.size=0x1000"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    hob::hob_parse_and_configure(static_cast<int>(argv.size()), argv.data(), "", false);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    base->before_end_of_elaboration();
    base->start_of_simulation();
    sc_core::sc_start();
    const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(sc_core::sc_report_handler::get_count(sc_core::SC_FATAL), 1);
    EXPECT_THAT(said, HasSubstr("Could not open file /nonexistent/image.elf"));
    EXPECT_EQ(sc_core::sc_time_stamp(), sc_core::SC_ZERO_TIME);
    base->end_of_simulation();
    delete base;
}

} // namespace
