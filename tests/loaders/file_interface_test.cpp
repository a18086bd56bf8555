// Plain and gzip-compressed image files, the stdio-named helpers and the checked reads.

#include "loader_test_support.h"
#include "loaders/file_interface.h"
#include "loaders/object_loader.h"
#include "loaders/object_loader_error.h"
#include "tests/tools/program_bound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>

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

// Lines come in blocks: newline ends a line, NUL and 0xFF end the text, a long line comes in
// pieces of the limit, and padding that fills the rest of the file is told apart.
TEST_F(FileInterfaces, TextLineReaderCases) {
    using R = TextLineReader::Result;
    struct Case {
        std::string contents;
        size_t limit;
        std::vector<std::pair<R, std::string>> expected;
        bool padding;  // after a Binary result
    } cases[] = {
        {"ab\ncd", 100, {{R::Line, "ab"}, {R::Line, "cd"}, {R::End, ""}}, false},
        {"ab\r\n\n", 100, {{R::Line, "ab\r"}, {R::Line, ""}, {R::End, ""}}, false},
        {"abcdefg\nh", 3, {{R::TooLong, "abc"}, {R::TooLong, "def"}, {R::Line, "g"}, {R::Line, "h"},
                            {R::End, ""}}, false},
        {std::string("S1\nxy\xFF\xFF\xFF", 8), 100, {{R::Line, "S1"}, {R::Binary, "xy"}}, true},
        {std::string("S1\n\0\0\x01", 6), 100, {{R::Line, "S1"}, {R::Binary, ""}}, false},
        {std::string(200000, '\0'), 100, {{R::Binary, ""}}, true},
        {"", 100, {{R::End, ""}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents.substr(0, 20));
        RawFileInterface f(file("text", c.contents).c_str());
        TextLineReader reader(&f, c.limit);
        std::string line;
        for (const auto& [result, text] : c.expected) {
            EXPECT_EQ(reader.next(line), result);
            EXPECT_EQ(line, text);
        }
        if (c.expected.back().first == R::Binary) {
            EXPECT_EQ(reader.restIsPadding(), c.padding);
        }
    }
}

// Counts what a loader reads, to show how early it gives up on data that are not its format.
class CountingFile : public FileInterface {
public:
    explicit CountingFile(FileInterface* inner) : FileInterface(inner->getName()), inner_(inner) {}
    int seek(int64_t offset, int origin) override { return inner_->seek(offset, origin); }
    int64_t tell() override { return inner_->tell(); }
    int eof() override { return inner_->eof(); }
    uint64_t read(void* buffer, uint64_t length) override {
        uint64_t got = inner_->read(buffer, length);
        bytesRead += got;
        return got;
    }
    void rewind() override { inner_->rewind(); }
    std::string damage(bool checkToEnd) override { return inner_->damage(checkToEnd); }
    uint64_t bytesRead = 0;

private:
    FileInterface* inner_;
};

// 64 MiB without a line end, zeros or 0xFF bytes, plain or as a gzip file that inflates to it:
// every loader refuses it from its first bytes, and the compressed one is never inflated whole.
TEST_F(FileInterfaces, NonTextImagesAreRefusedFromTheirFirstBytes) {
    for (char fill : {'\0', '\xFF'}) {
        std::string path = file(fill ? "ff.img" : "zero.img", std::string(64 << 20, fill));
        for (bool packed : {false, true}) {
            SCOPED_TRACE(std::string(fill ? "0xFF" : "zero") + (packed ? " gzip" : ""));
            std::unique_ptr<FileInterface> inner;
            if (packed) {
                ASSERT_EQ(run("gzip -1 -c '" + path + "' > '" + path + ".gz'").status, 0);
                inner = std::make_unique<GzFileInterface>((path + ".gz").c_str());
            } else {
                inner = std::make_unique<RawFileInterface>(path.c_str());
            }
            CountingFile counted(inner.get());
            ObjectLoader loader(nullptr, nullptr);
            try {
                loader.load(&counted);
                ADD_FAILURE() << "loaded";
            } catch (const ObjectLoaderErrorFormatNotRecognized& e) {
                EXPECT_NE(std::string(e.what()).find("file format not recognized"), std::string::npos);
            }
            // Six loaders, each stopping within the first block it reads.
            EXPECT_LE(counted.bytesRead, 6u * 64 * 1024);
            if (packed) {
                EXPECT_LE(static_cast<GzFileInterface*>(inner.get())->size(), 2 << 20);
            }
        }
    }
}

// A gzip file whose data end early or fail their check is named as such, whether that shows at
// once or only after a loader has read the image.
TEST_F(FileInterfaces, DamagedGzipFilesAreNamed) {
    std::string image;
    CommandResult built = run("as --64 '" + dataPath("portable.s") + "' -o '" + dir_ +
                              "/p.o' && ld -m elf_x86_64 -e _start -Ttext 0x401000 -Tdata 0x800000 '" +
                              dir_ + "/p.o' -o '" + dir_ + "/p.elf' 2>&1");
    ASSERT_EQ(built.status, 0) << built.output;
    // Large enough (random data) that the damage lies past the first inflated MiB.
    ASSERT_EQ(run("head -c 3000000 /dev/urandom >> '" + dir_ + "/p.elf'").status, 0);
    std::string packed = readFile(gzip(dir_ + "/p.elf"));
    std::string small = readFile(gzip(file("small.txt", "S00600004844521B\n")));
    auto corrupt = [](std::string data, size_t at) {
        data[at] = static_cast<char>(data[at] ^ 0x55);
        return data;
    };
    const std::string cut = std::to_string(packed.size() * 3 / 4);
    const std::string end = std::to_string(packed.size() - 8);
    struct Case {
        const char* what;
        std::string data;
        std::string error;  // after the file's name
    } cases[] = {
        {"bad check", corrupt(packed, packed.size() - 6),
         "the gzip file is damaged: its inflated data fail the CRC-32 check in its trailer (byte "},
        {"no trailer", packed.substr(0, packed.size() - 8),
         "the gzip file is cut short: it ends at byte " + end + " of " + end +
             " inside its compressed data, before the stream is complete; "},
        {"cut in the middle", packed.substr(0, packed.size() * 3 / 4),
         "the gzip file is cut short: it ends at byte " + cut + " of " + cut + " inside its compressed data"},
        {"small, bad check", corrupt(small, small.size() - 6),
         "the gzip file is damaged: its inflated data fail the CRC-32 check in its trailer (byte "},
        // The first block's header: the data cannot even be inflated, and the place says so.
        {"damaged at its start", corrupt(packed, 16), "the gzip file is damaged: its compressed data cannot be "
                                                      "inflated near byte "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = file("damaged.gz", c.data);
        std::string error;
        try {
            std::unique_ptr<FileInterface> f = openImageFile(path.c_str());
            ObjectLoader loader(nullptr, nullptr);
            loader.load(f.get());
        } catch (const ObjectLoaderErrorFormatNotRecognized& e) {
            error = std::string("not recognised: ") + e.what();
        } catch (const ObjectLoaderError& e) {
            error = e.what();
        }
        EXPECT_EQ(error.rfind(path + ": " + c.error, 0), 0u) << error;
        EXPECT_EQ(error.find("gzerror"), std::string::npos) << error;
    }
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

// What opening `path` through each entry said, or "(opened)"; a FIFO nobody writes must not
// block the open: after 10 s the test opens and closes its write end until the blocked opens
// have returned, and says "(blocked)".
std::string openError(const std::string& path, const std::function<void()>& open) {
    auto said = std::async(std::launch::async, [&]() -> std::string {
        try {
            open();
        } catch (const std::exception& e) {
            return e.what();
        } catch (const char* text) {
            return text;
        }
        return "(opened)";
    });
    if (said.wait_for(kt_test::ProgramBoundLeft()) == std::future_status::timeout) {
        while (said.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        }
        said.get();
        return "(blocked)";
    }
    return said.get();
}

TEST_F(FileInterfaces, FifosAndDirectoriesAreRefusedWithTheReasonWithoutBlocking) {
    const std::string fifo = dir_ + "/image.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string directory = dir_ + "/image.dir";
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    struct Case {
        const std::string& path;
        const char* reason;
    } cases[] = {{fifo, "it is not a regular file"}, {directory, "it is a directory"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string expected = "Could not open file '" + c.path + "': " + c.reason;
        EXPECT_EQ(imageFileProblem(c.path.c_str()), c.reason);
        EXPECT_EQ(openError(c.path, [&] { openImageFile(c.path.c_str()); }), expected);
        EXPECT_EQ(openError(c.path, [&] { ObjectLoader(nullptr, nullptr).load(c.path.c_str()); }),
                  expected);
        EXPECT_EQ(openError(c.path, [&] { GzFileInterface gz(c.path.c_str()); }),
                  "not a regular file");
    }
    EXPECT_EQ(openError(fifo, [&] { RawFileInterface raw(fifo.c_str()); }),
              "unable to open file: it is not a regular file");
    EXPECT_EQ(imageFileProblem(file("plain.elf", "x").c_str()), "");
    EXPECT_EQ(imageFileProblem((dir_ + "/absent").c_str()), "");
}

}  // namespace
