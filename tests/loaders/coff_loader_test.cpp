// COFF images of the DSP toolchain, built byte by byte in either byte order.

#include "loader_test_support.h"
#include "loaders/coff_loader.h"
#include "recording_receivers.h"

namespace {

using namespace loaders_test;

struct CoffSectionSpec {
    std::string name;
    uint32_t address;
    std::string contents;  // stored in the file unless flags say otherwise
    uint32_t flags;
    uint32_t declaredSize = 0xFFFFFFFF;  // size field; default: contents.size()
    uint32_t offset = 0xFFFFFFFF;        // raw data offset; default: where contents are written
};

class CoffBuilder {
public:
    explicit CoffBuilder(bool bigEndian) : big_(bigEndian) {}

    void field(std::string& out, uint64_t value, int size) const {
        for (int i = 0; i < size; ++i) {
            int shift = big_ ? 8 * (size - 1 - i) : 8 * i;
            out += static_cast<char>(value >> shift);
        }
    }

    std::string build(const std::vector<CoffSectionSpec>& sections, uint32_t entry,
                      uint16_t optionalSize = 28) const {
        std::string out;
        field(out, 0x0019, 2);
        field(out, sections.size(), 2);
        field(out, 0, 4);
        field(out, 0, 4);
        field(out, 0, 4);
        field(out, optionalSize, 2);
        field(out, 0, 2);
        field(out, 0x108, 2);  // optional header
        field(out, 0, 2);
        field(out, 0, 4);
        field(out, 0, 4);
        field(out, 0, 4);
        field(out, entry, 4);
        field(out, 0, 4);
        field(out, 0, 4);
        uint32_t dataOffset = static_cast<uint32_t>(48 + 40 * sections.size());
        std::string data;
        for (const CoffSectionSpec& s : sections) {
            std::string name = s.name;
            name.resize(8, '\0');
            out += name;
            field(out, s.address, 4);
            field(out, s.address, 4);
            field(out, s.declaredSize != 0xFFFFFFFF ? s.declaredSize : s.contents.size(), 4);
            field(out, s.offset != 0xFFFFFFFF ? s.offset : dataOffset + data.size(), 4);
            field(out, 0, 4);
            field(out, 0, 4);
            field(out, 0, 2);
            field(out, 0, 2);
            field(out, s.flags, 4);
            data += s.contents;
        }
        return out + data;
    }

private:
    bool big_;
};

class CoffImages : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeScratchDir(); }
    void TearDown() override { removeDir(dir_); }
    std::string load(const std::string& contents, RecordingRaw& raw, bool verbose = false) {
        std::string path = dir_ + "/image.coff";
        writeFile(path, contents);
        RawFileInterface file(path.c_str());
        ObjectLoaderFormatSpecificLoaderCOFFType coff;
        testing::internal::CaptureStdout();
        std::string result;
        try {
            coff.load(&file, &raw, verbose);
        } catch (const ObjectLoaderErrorFormatNotRecognized& e) {
            result = std::string("not recognised: ") + e.what();
        } catch (const ObjectLoaderError& e) {
            result = e.what();
        }
        fflush(stdout);
        output = testing::internal::GetCapturedStdout();
        return result;
    }
    std::string dir_;
    std::string output;
};

TEST_F(CoffImages, SectionsInBothByteOrders) {
    for (bool big : {false, true}) {
        CoffBuilder builder(big);
        std::string image = builder.build(
            {
                {".text", 0x100, "\x01\x02\x03\x04", 0x20},
                {".empty", 0x200, "", 0x20},
                {".data", 0x300, "\xAA\xBB", 0x80},      // no bit of 0xE12: loaded
                {".bss", 0x400, "", 0x10, 0x40},         // a bit of 0xE12: skipped
                {".pad", 0x500, "\x55\x66", 0x1},        // loaded, not counted for the size
            },
            0x1234);
        RecordingRaw raw;
        ASSERT_EQ(load(image, raw, true), "") << big;
        EXPECT_EQ(raw.entries, std::vector<uint64_t>{0x1234});
        auto data = raw.delivered();
        ASSERT_EQ(data.size(), 3u);
        EXPECT_EQ(data[0].section, ".text");
        EXPECT_EQ(data[0].address, 0x100u);
        EXPECT_EQ(data[0].bytes, "\x01\x02\x03\x04");
        EXPECT_EQ(data[0].flags, 7);
        EXPECT_EQ(data[0].type, 1);
        EXPECT_EQ(data[1].bytes, "\xAA\xBB");
        EXPECT_EQ(data[2].section, ".pad");
        EXPECT_NE(output.find("section 1: name=.empty flags=20 addr=200 size=0\n  (not loaded.)\n"),
                  std::string::npos)
            << output;
    }
}

TEST_F(CoffImages, HeaderChecks) {
    CoffBuilder le(false);
    std::string good = le.build({{".text", 0, "\x01\x02", 0x20}}, 0);
    RecordingRaw raw;
    ASSERT_EQ(load(good, raw), "");
    EXPECT_TRUE(raw.entries.empty());  // entry 0 is not reported
    struct Case {
        std::string image;
        std::string result;
    } cases[] = {
        {good.substr(0, 19), "not recognised: not an COFF file (size too small)"},
        {std::string("\x4C\x01", 2) + std::string(18, '\0'),
         "not recognised: not a COFF file (no coff header found)"},
        {le.build({}, 0), "empty section header table found"},
        {le.build({{".t", 0, "\x01", 0x20}}, 0, 0), "optional header has invalid size"},
        {le.build({{".t", 0, "\x01", 0x20}}, 0, 56), "optional header has invalid size"},
        // Counted sizes beyond the file end the load before any delivery.
        {le.build({{".a", 0, "\x01", 0x20}, {".b", 0, "\x02", 0x20, 0x100}}, 0),
         "file size does not match header information"},
        // The sizes add up, but the data offset points past the end of the file.
        {le.build({{".a", 0, "\x01\x02\x03\x04", 0x20, 0xFFFFFFFF, 0x1000}}, 0),
         "section '.a' extends beyond end of file"},
        {good.substr(0, 30), "file ends inside the COFF headers (truncated file)"},
    };
    for (const Case& c : cases) {
        RecordingRaw r;
        EXPECT_EQ(load(c.image, r), c.result);
        EXPECT_TRUE(r.delivered().empty()) << c.result;
    }
}

TEST_F(CoffImages, BigEndianMagicSwitchesEveryField) {
    CoffBuilder be(true);
    std::string image = be.build({{".text", 0x00012345, "\x10\x20", 0x20}}, 0x00ABCDEF);
    EXPECT_EQ(image.substr(0, 2), std::string("\x00\x19", 2));
    RecordingRaw raw;
    ASSERT_EQ(load(image, raw), "");
    EXPECT_EQ(raw.entries, std::vector<uint64_t>{0xABCDEF});
    EXPECT_EQ(raw.delivered()[0].address, 0x12345u);
}

}  // namespace
