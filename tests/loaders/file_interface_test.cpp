// Plain and gzip-compressed image files, the stdio-named helpers and the checked reads.

#include "loader_test_support.h"
#include "loaders/file_interface.h"
#include "loaders/object_loader_error.h"

#include <cstring>

namespace {

using namespace loaders_test;

class FileInterfaces : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeScratchDir(); }
    void TearDown() override { removeDir(dir_); }
    std::string file(const std::string& name, const std::string& contents) {
        std::string path = dir_ + "/" + name;
        writeFile(path, contents);
        return path;
    }
    std::string gzip(const std::string& path) {
        EXPECT_EQ(run("gzip -kf '" + path + "'").status, 0);
        return path + ".gz";
    }
    static std::string gzError(const std::string& path) {
        try {
            GzFileInterface gz(path.c_str());
        } catch (const char* text) {
            return text;
        }
        return "(opened)";
    }
    std::string dir_;
};

TEST_F(FileInterfaces, GzipRefusesWhatItCannotInflate) {
    EXPECT_EQ(gzError(file("plain.elf", "\x7F" "ELF plain")), "incorrect magic number for gzip file");
    EXPECT_EQ(gzError(file("one", "x")), "could not read file header");
    EXPECT_EQ(gzError(dir_ + "/absent"), "no such file");
    // An image that inflates to nothing fails without touching a freed buffer.
    std::string empty = gzip(file("empty", ""));
    EXPECT_EQ(gzError(empty),
              "GzFileInterface::GzFileInterface (const char *): ERROR: failed to realloc when "
              "reducing to actually needed size!");
}

TEST_F(FileInterfaces, TruncatedGzipStreamIsAnErrorNotAShortImage) {
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 7919) >> 3);
    }
    std::string packed = readFile(gzip(file("big", data)));
    std::string cut = file("cut.gz", packed.substr(0, packed.size() / 2));
    std::string text = gzError(cut);
    EXPECT_NE(text.find("gzerror code: "), std::string::npos) << text;
}

TEST_F(FileInterfaces, GzipReadsSeeksAndConcatenatedStreams) {
    std::string data(40000, 'a');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>('a' + i % 26);
    }
    std::string path = gzip(file("data", data));
    GzFileInterface gz(path.c_str());
    EXPECT_EQ(gz.size(), 40000);
    EXPECT_EQ(gz.capacity(), 40000);
    char buffer[100];
    gz.seek(39950, 0);
    EXPECT_EQ(gz.read(buffer, 100), 50u);
    EXPECT_EQ(std::string(buffer, 50), data.substr(39950));
    EXPECT_TRUE(gz.eof());
    gz.seek(-10, 2);
    EXPECT_EQ(gz.tell(), 39990);
    EXPECT_EQ(gz.seek(5, 3), 0);
    EXPECT_EQ(gz.tell(), 39990);
    gz.seek(-5, 0);
    EXPECT_EQ(gz.read(buffer, 10), 0u);

    // Two gzip members back to back inflate as one image.
    std::string first = readFile(gzip(file("p1", "first part|")));
    std::string second = readFile(gzip(file("p2", "second part")));
    GzFileInterface both(file("both.gz", first + second).c_str());
    std::string all(static_cast<size_t>(both.size()), '\0');
    both.read(&all[0], all.size());
    EXPECT_EQ(all, "first part|second part");
}

TEST_F(FileInterfaces, LineReadersStopAtNewlineAndFF) {
    for (bool packed : {false, true}) {
        std::string path = file("lines", std::string("abcdefghij\nxy\n\xFF" "after"));
        if (packed) {
            path = gzip(path);
        }
        std::unique_ptr<FileInterface> f;
        if (packed) {
            f = std::make_unique<GzFileInterface>(path.c_str());
        } else {
            f = std::make_unique<RawFileInterface>(path.c_str());
        }
        char buffer[8];
        ASSERT_NE(fgets(buffer, 8, f.get()), nullptr);
        EXPECT_STREQ(buffer, "abcdefg");
        ASSERT_NE(fgets(buffer, 8, f.get()), nullptr);
        EXPECT_STREQ(buffer, "hij");
        std::string line;
        getline(f.get(), line);
        EXPECT_EQ(line, "xy");
        // 0xFF ends the input like the end of the file.
        EXPECT_EQ(fgets(buffer, 8, f.get()), nullptr);
        EXPECT_EQ(fileSize(f.get()), 20);
    }
}

TEST_F(FileInterfaces, ReadExactWarnsAndZeroFillsAShortFile) {
    std::string path = file("short", std::string(0x28, 'Z'));
    RawFileInterface f(path.c_str());
    f.seek(0x20, 0);
    unsigned char buffer[16];
    memset(buffer, 0xEE, sizeof buffer);
    testing::internal::CaptureStdout();
    readExact(buffer, uint64_t(16), &f);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Warning: tried to read 0x10 bytes from file '" + path +
                       "' at offset 0x00000020 while file is only 0x00000028 bytes long (bytes "
                       "successfully read: 0x8)!\n");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), std::string(8, 'Z'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 8, 8), std::string(8, '\0'));
}

TEST_F(FileInterfaces, ReadErrorsAndOpenErrorsAreExceptions) {
    // A directory opens as a stream but every read fails with an error, not an end of file.
    RawFileInterface directory(dir_.c_str());
    unsigned char buffer[4];
    try {
        readExact(buffer, uint64_t(4), &directory);
        FAIL() << "read a directory";
    } catch (const ObjectLoaderErrorCouldNotOpenFile&) {
        FAIL() << "wrong class";
    } catch (const ObjectLoaderError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("fread error: ") + strerror(EISDIR));
    }
    errno = ENOENT;
    EXPECT_THROW(reportFileError("open"), ObjectLoaderErrorCouldNotOpenFile);
    EXPECT_THROW(RawFileInterface((dir_ + "/absent").c_str()), std::runtime_error);
}

}  // namespace
