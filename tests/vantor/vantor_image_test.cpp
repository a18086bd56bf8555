#include "tests/vantor/vantor_test_support.h"

#include "debug/vantor/vantor_image.h"
#include "debug/vantor/vantor_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace vantor::r0main;
using vantortest::callJson;
using vantortest::resultText;

// The target's component: its memory writes, and the images handed to it.
struct Loader
{
    struct Write
    {
        uint64_t space, address, byteWidth, count;
        std::vector<uint64_t> words;
    };
    std::vector<Write> writes;
    std::vector<uint64_t> writeErrors;  // what the next writes report
    std::vector<std::pair<std::string, std::vector<uint8_t>>> loaded;
    std::vector<std::string> files;

    VantorErrorCode write(const VantorInstanceMemory::SpaceEntry& s, uint64_t address, uint64_t byteWidth,
                          uint64_t count, const VantorValueMap&, const uint64_t* data, MemoryWriteResult& result)
    {
        uint64_t words = std::max<uint64_t>(1, (byteWidth * count + 7) / 8);
        writes.push_back({s.spaceId, address, byteWidth, count, std::vector<uint64_t>(data, data + words)});
        result.error = writeErrors;
        return E_ok;
    }
    VantorErrorCode loadData(const std::vector<uint8_t>& data, const std::string& path)
    {
        loaded.emplace_back(path, data);
        return E_ok;
    }
    VantorErrorCode loadFile(const std::string& path)
    {
        files.push_back(path);
        return access(path.c_str(), R_OK) == 0 ? E_ok : E_error_opening_file;
    }
};

class ImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VantorInstanceMemory& m = *target.getBuilder()->getMemoryService();
        m.setWriteDelegate(VantorInstanceMemory::MemoryWriteDelegate::fromMember<Loader, &Loader::write>(&loader));
        m.addMemorySpace("Physical").maxAddr = 0xFFFFFFFF;
        image = target.getBuilder()->getImageService();
        callback = client.getBuilder()->getImageCallbackService();
        dir = std::string(KT_BINARY_DIR) + "/tests/vantor/image_test_" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
    }
    void TearDown() override
    {
        for (const std::string& f : made)
            std::remove(f.c_str());
        rmdir(dir.c_str());
    }
    void useDelegates()
    {
        image->setLoadImageDataDelegate(
            VantorInstanceImage::LoadImageDataDelegate::fromMember<Loader, &Loader::loadData>(&loader));
        image->setLoadImageFileDelegate(
            VantorInstanceImage::LoadImageFileDelegate::fromMember<Loader, &Loader::loadFile>(&loader));
    }
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        made.push_back(path);
        return path;
    }
    // image_loadData with the bytes and the extra params (JSON members after "data").
    VantorErrorCode loadData(const std::vector<uint8_t>& bytes, const std::string& more, std::string* message = nullptr)
    {
        VantorCallContext ctx;
        ctx.beginRequest("image_loadData", target.getInstanceId());
        ctx.encoder.params().addMember("data").putByteArray(bytes.data(), bytes.size());
        vantortest::addJsonParams(ctx, "{" + more + "}");
        client.client().callAndWait(ctx);
        if (message)
            *message = ctx.errorMessage;
        return ctx.errorCode;
    }
    std::string metaInfo()
    {
        return vantortest::callText(client, target.getInstanceId(), "image_getMetaInfoList", "{}");
    }

    hob::vantor_transport hub;
    VantorInstance target{&hub, "component.cpu"};
    VantorInstance client{&hub, "component.debugger"};
    Loader loader;
    VantorInstanceImage* image = nullptr;
    VantorInstanceImage_Callback* callback = nullptr;
    std::string dir;
    std::vector<std::string> made;
};

std::vector<uint8_t> pattern(std::size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

TEST_F(ImageTest, RawLoadsWriteTheBytesIntoTheMemorySpace)
{
    const std::vector<uint8_t> nine{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(loadData(nine, "\"rawAddr\": 4096, \"rawSpaceId\": 0, \"path\": \"nine.bin\""), E_ok);
    ASSERT_EQ(loader.writes.size(), 1u);
    const Loader::Write& w = loader.writes[0];
    EXPECT_EQ(w.space, 0u);
    EXPECT_EQ(w.address, 4096u);
    EXPECT_EQ(w.byteWidth, 1u);
    EXPECT_EQ(w.count, 9u);
    EXPECT_EQ(w.words, (std::vector<uint64_t>{0x0807060504030201ull, 0x09}));

    // Nothing to write: no write at all, and still a load.
    EXPECT_EQ(loadData({}, "\"rawAddr\": 0, \"rawSpaceId\": 0"), E_ok);
    EXPECT_EQ(loader.writes.size(), 1u);
    std::string me = std::to_string(client.getInstanceId());
    EXPECT_EQ(metaInfo(), "[{\"path\":\"nine.bin\",\"instanceSideFile\":false,\"instId\":" + me +
                              ",\"rawAddr\":4096,\"rawSpaceId\":0},{\"path\":\"\",\"instanceSideFile\":false,"
                              "\"instId\":" + me + ",\"rawAddr\":0,\"rawSpaceId\":0}]");

    // Any error word from the memory fails the load, which is then not listed.
    struct Case
    {
        std::vector<uint64_t> errors;
        VantorErrorCode code;
    } failing[] = {
        {{0x1000}, E_io_error},
        {{0x1000, uint64_t(E_address_out_of_range)}, E_address_out_of_range},
        {{0x1000, 0}, E_io_error},
    };
    for (const Case& c : failing) {
        loader.writeErrors = c.errors;
        std::string message;
        EXPECT_EQ(loadData(nine, "\"rawAddr\": 4096, \"rawSpaceId\": 0", &message), c.code);
        EXPECT_EQ(message, "Failed to write all the data in memory");
    }
    loader.writeErrors.clear();
    std::string message;
    EXPECT_EQ(loadData(nine, "\"rawAddr\": 4096, \"rawSpaceId\": 7", &message), E_unknown_memory_space_id);
    EXPECT_EQ(message, "Failed to write memory");
    EXPECT_EQ(loadData(nine, "\"rawAddr\": 4096", &message), E_unsupported_argument_combination);
    EXPECT_EQ(message, "rawAddr and rawSpaceId must be given together.");
    EXPECT_EQ(metaInfo().find("\"rawSpaceId\":7"), std::string::npos);
    EXPECT_EQ(image->images().size(), 2u);
}

TEST_F(ImageTest, LoadsThroughTheDelegatesAreRecorded)
{
    std::string message;
    EXPECT_EQ(loadData({1, 2}, "", &message), E_not_implemented);
    EXPECT_EQ(message, "Failed to load the image data");
    useDelegates();
    EXPECT_EQ(loadData({1, 2}, "\"path\": \"two.bin\""), E_ok);
    ASSERT_EQ(loader.loaded.size(), 1u);
    EXPECT_EQ(loader.loaded[0].first, "two.bin");
    EXPECT_EQ(loader.loaded[0].second, (std::vector<uint8_t>{1, 2}));

    std::string present = file("present.elf", {0x7f, 'E', 'L', 'F'});
    VantorCallContext ok, ctx;
    EXPECT_EQ(callJson(client, ok, target.getInstanceId(), "image_loadFile", "{\"path\": \"" + present + "\"}"), E_ok);
    EXPECT_EQ(callJson(client, ctx, target.getInstanceId(), "image_loadFile", "{\"path\": \"" + dir + "/absent\"}"),
              E_error_opening_file);
    EXPECT_EQ(ctx.errorMessage, "Failed to load the image file '" + dir + "/absent'");
    std::vector<ImageMetaInfo> list = image->images();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[1].instanceSideFile);
    EXPECT_EQ(list[1].path, present);
    EXPECT_EQ(list[1].rawAddr, ~uint64_t(0));

    // The record reads back from its encoding.
    ImageMetaInfo back = vantortest::decoded<ImageMetaInfo>(vantortest::words(list[1]));
    EXPECT_EQ(back.path, present);
    EXPECT_TRUE(back.instanceSideFile);
    EXPECT_EQ(back.instId, client.getInstanceId());
    EXPECT_EQ(back.rawSpaceId, ~uint64_t(0));
}

TEST_F(ImageTest, PulledImagesArriveWholeAndTheirFilesAreClosed)
{
    useDelegates();
    for (std::size_t size : {std::size_t(0), std::size_t(9), std::size_t(0x200000), std::size_t(0x1FFFFF)}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes = pattern(size);
        uint64_t tag = callback->openImage(file("pulled" + std::to_string(size), bytes));
        ASSERT_NE(tag, ~uint64_t(0));
        VantorCallContext ctx;
        ASSERT_EQ(callJson(client, ctx, target.getInstanceId(), "image_loadDataPull",
                           "{\"tag\": " + std::to_string(tag) + ", \"path\": \"p\"}"),
                  E_ok);
        ASSERT_FALSE(loader.loaded.empty());
        EXPECT_TRUE(loader.loaded.back().second == bytes);
        std::vector<uint8_t> none;
        EXPECT_EQ(callback->readImageChunk(tag, 0, 1, false, none), E_io_error) << "the pull closed the file";
    }
    // A tag that names nothing: the first chunk read fails and so does the load.
    VantorCallContext ctx;
    EXPECT_EQ(callJson(client, ctx, target.getInstanceId(), "image_loadDataPull", "{\"tag\": 99}"), E_io_error);
    EXPECT_EQ(ctx.errorMessage, "Failed to pull the image data");
    EXPECT_EQ(callback->openImage(dir + "/absent"), ~uint64_t(0));
}

// A peer serving image_loadDataRead from memory, recording the calls; it may answer more than
// asked for.
struct Peer
{
    std::vector<uint8_t> image;
    std::size_t extra = 0;
    std::vector<std::string> calls;
    void read(VantorReceivedRequest& req)
    {
        uint64_t tag = 0, position = 0, size = 0;
        bool end = false;
        req.getArg(VantorU64JsonKey("tag"), tag);
        req.getArg(VantorU64JsonKey("position"), position);
        req.getArg(VantorU64JsonKey("size"), size);
        req.getOptionalArg(VantorU64JsonKey("end"), end);
        calls.push_back(toHexString(position) + "+" + toHexString(size) + (end ? " end" : ""));
        ImageReadResult r;
        if (position < image.size())
            r.data.assign(image.begin() + std::ptrdiff_t(position),
                          image.begin() + std::ptrdiff_t(std::min<uint64_t>(image.size(), position + size + extra)));
        toU64Json(req.beginResponse(), r);
        req.sendResponse();
    }
};

TEST_F(ImageTest, PullsAskForMegabyteChunksAndRefuseOversizedAnswers)
{
    useDelegates();
    VantorInstance peerInst(&hub, "component.peer");
    Peer peer;
    peerInst.decoder().registerFunction(&peer, "image_loadDataRead", &Peer::read, "{}");
    auto pull = [&](std::string* message = nullptr) {
        VantorCallContext ctx;
        callJson(peerInst, ctx, target.getInstanceId(), "image_loadDataPull", "{\"tag\": 3}");
        if (message)
            *message = ctx.errorMessage;
        return ctx.errorCode;
    };
    struct Case
    {
        std::size_t size;
        std::vector<std::string> calls;
    } cases[] = {
        {0, {"0x0+0x100000", "0x0+0x0 end"}},
        {9, {"0x0+0x100000", "0x0+0x0 end"}},
        {0x200000, {"0x0+0x100000", "0x100000+0x100000", "0x200000+0x100000", "0x0+0x0 end"}},
    };
    for (const Case& c : cases) {
        peer.image = pattern(c.size);
        peer.calls.clear();
        EXPECT_EQ(pull(), E_ok);
        EXPECT_EQ(peer.calls, c.calls) << c.size;
        EXPECT_EQ(loader.loaded.back().second.size(), c.size);
    }

    // A chunk longer than asked for ends the pull; the peer is still told to close.
    peer.image = pattern(0x180000);
    peer.extra = 1;
    peer.calls.clear();
    std::string message;
    EXPECT_EQ(pull(&message), E_data_size_error);
    EXPECT_EQ(peer.calls, (std::vector<std::string>{"0x0+0x100000", "0x0+0x0 end"}));
    // So does an image beyond the limit, before it is held whole.
    peer.extra = 0;
    peer.calls.clear();
    image->setMaxImageSize(0x100000);
    EXPECT_EQ(pull(&message), E_data_size_error);
    EXPECT_EQ(peer.calls, (std::vector<std::string>{"0x0+0x100000", "0x100000+0x100000", "0x0+0x0 end"}));
    EXPECT_EQ(loadData(pattern(0x100001), "", &message), E_data_size_error);
    EXPECT_EQ(message, "The image is larger than the limit of 1048576 bytes.");
}

TEST_F(ImageTest, ChunkReadsAreBoundedAndEndWithTheirFile)
{
    std::vector<uint8_t> bytes = pattern(100);
    uint64_t first = callback->openImage(file("chunks", bytes));
    uint64_t second = callback->openImage(file("chunks", bytes));
    EXPECT_EQ(second, first + 1);
    std::vector<uint8_t> out{42};
    EXPECT_EQ(callback->readImageChunk(first, 95, 10, false, out), E_ok);
    EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin() + 95, bytes.end()));
    EXPECT_EQ(callback->readImageChunk(first, 1000, 10, false, out), E_ok);
    EXPECT_TRUE(out.empty());
    // Size 0 with the close flag: the bytes stay, the tag is gone, and its slot is never reused.
    out = {42};
    EXPECT_EQ(callback->readImageChunk(first, 0, 0, true, out), E_ok);
    EXPECT_EQ(out, std::vector<uint8_t>{42});
    EXPECT_EQ(callback->readImageChunk(first, 0, 1, false, out), E_io_error);
    EXPECT_EQ(callback->openImage(file("chunks", bytes)), second + 1);

    // Over the transport: sizes above 1 MiB are refused before anything is read or allocated.
    VantorCallContext ctx;
    EXPECT_EQ(callJson(target, ctx, client.getInstanceId(), "image_loadDataRead",
                       "{\"tag\": " + std::to_string(second) + ", \"position\": 0, \"size\": 1048577}"),
              E_data_size_error);
    EXPECT_EQ(ctx.errorMessage, "A chunk is at most 0x100000 bytes; 1048577 were asked for.");
    VantorCallContext ok;
    EXPECT_EQ(callJson(target, ok, client.getInstanceId(), "image_loadDataRead",
                       "{\"tag\": " + std::to_string(second) + ", \"position\": 98, \"size\": 5, \"end\": true}"),
              E_ok);
    EXPECT_EQ(resultText(ok), "{\"data\":{\"__u8a\":[" + std::to_string(0xCB00000000000002ull) + "," +
                                  std::to_string(uint64_t(bytes[98]) | uint64_t(bytes[99]) << 8) + "]}}");
    VantorCallContext closed;
    EXPECT_EQ(callJson(target, closed, client.getInstanceId(), "image_loadDataRead",
                       "{\"tag\": " + std::to_string(second) + ", \"position\": 0, \"size\": 1}"),
              E_io_error);
}

TEST(ReadFileDataTest, WholeFilesOnlyAndClearErrors)
{
    std::string path = std::string(KT_BINARY_DIR) + "/tests/vantor/read_file_data_" + std::to_string(getpid());
    std::vector<uint8_t> bytes = pattern(70000);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::vector<uint8_t> out;
    EXPECT_EQ(readFileData(path, out), E_ok);
    EXPECT_TRUE(out == bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc);
    out = {1};
    EXPECT_EQ(readFileData(path, out), E_ok);
    EXPECT_EQ(out, std::vector<uint8_t>{1}) << "an empty file leaves the bytes alone";
    std::remove(path.c_str());
    EXPECT_EQ(readFileData(path, out), E_error_opening_file);

    // A file that ends before the size it reports, as sysfs files do: the read is cut short.
    const char* shortFile = "/sys/devices/system/cpu/online";
    struct stat st{};
    if (stat(shortFile, &st) != 0 || st.st_size <= 64)
        GTEST_SKIP() << shortFile << " does not report more than it holds here";
    out = {1};
    EXPECT_EQ(readFileData(shortFile, out), E_io_error);
    EXPECT_TRUE(out.empty());
}

} // namespace
