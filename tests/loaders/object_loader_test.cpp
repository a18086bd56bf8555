// The object loader spine: wildcard matching, placement into address spaces, packets, the
// loader registry, parameters from the environment and the error wrapping.

#include "loader_test_support.h"
#include "recording_receivers.h"

#include <sys/mman.h>

#include <stdexcept>

namespace {

using namespace loaders_test;

// A pattern has to match the whole text, so a*b*c takes aXbYc but not aXbY. A ] directly after [
// or [! is a member of the class, not its end, and a - before the closing ] stands for itself. The
// reversed range [z-a] still matches z but not m. Letter case counts.
TEST(GlobStyleMatch, TableOfPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"", "", true},          {"", "a", false},         {"*", "", true},
        {"*", "anything", true}, {".debug*", ".debug_info", true},
        {".debug*", ".debug", true}, {".debug*", ".text", false},
        {"?", "", false},        {"?", "x", true},         {"[a-c]x", "bx", true},
        {"[!a-c]x", "bx", false}, {"[!a-c]x", "dx", true}, {"[]a]", "]", true},
        {"[]a]", "a", true},     {"[]a]", "b", false},     {"[!]]", "]", false},
        {"[!]]", "q", true},     {"[a-]", "a", true},      {"[a-]", "-", true},
        {"[a-]", "b", false},    {"[z-a]", "z", true},     {"[z-a]", "m", false},
        {"\\*", "*", true},      {"\\*", "a", false},      {"CODE", "code", false},
        {"*.text*", "my.text.x", true}, {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},
        {"[abc", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GlobStyleMatch(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
    }
}

// The matcher checks a pattern only as far as it reads it, so these errors depend on the text as
// well: the same broken class raises or goes unnoticed according to whether matching gets to it.
TEST(GlobStyleMatch, MalformedPatternsRaiseWhenReached) {
    try {
        // The text still has a character to compare when the class begins, so the matcher has to
        // read the class and runs off its end.
        GlobStyleMatch("[abc", "a");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "In GlobStyleMatch(): Runaway ']' in pattern");
    }
    try {
        // The C++ literal is the two characters a and backslash. The a matches, b is left over,
        // and the backslash has nothing after it to escape.
        GlobStyleMatch("a\\", "ab");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "In GlobStyleMatch(): '' must not be last char in pattern.");
    }
    // A malformed tail is not noticed when the match fails before reaching it.
    EXPECT_FALSE(GlobStyleMatch("x[abc", "a"));
}

// With 40 stars and 200 characters, a matcher that retries every way of sharing the text among the
// stars would practically never finish. There is no time limit here, so such a regression shows as
// a hanging test.
TEST(GlobStyleMatch, ManyStarsStayFast) {
    std::string pattern(40, '*');
    pattern += "b";
    EXPECT_FALSE(GlobStyleMatch(pattern, std::string(200, 'a')));
}

// A row shows at most 16 bytes in groups of four, with a double space between the groups. Longer
// input is marked with an ellipsis after both the hex and the text column, and the newline 0x0A
// appears as a dot.
TEST(FormatHexLine, ShortAndLongRuns) {
    const unsigned char four[] = {0x41, 0x42, 0x43, 0x0A};
    EXPECT_EQ(formatHexLine(four, 4), "41 42 43 0A :ABC.");
    unsigned char many[20];
    for (int i = 0; i < 20; ++i) {
        // The values run from a to t, all printable, so the text column shows exactly where the
        // row is cut: after p, the sixteenth byte.
        many[i] = static_cast<unsigned char>('a' + i);
    }
    EXPECT_EQ(formatHexLine(many, 20),
              "61 62 63 64  65 66 67 68  69 6A 6B 6C  6D 6E 6F 70 ... :abcdefghijklmnop ...");
}

// Without a configuration the fifth argument and the name decide: .text with 0x6 is delivered,
// .comment with 0 is not, and the name default is delivered even with 0.
TEST(SectionPlacement, DefaultConfigurationDecisions) {
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    // With chunking on, each accepted section here arrives as one packet, so the packet count is
    // the number of accepted sections. Without it the three bytes would come as three packets.
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    const unsigned char bytes[] = {1, 2, 3};
    loader.putRawData(".text", 0x100, 3, bytes, 0x6, 1);
    loader.putRawData(".comment", 0x200, 3, bytes, 0, 1);
    loader.putRawData("default", 0x300, 3, bytes, 0, 1);
    ASSERT_EQ(client.packets.size(), 2u);
    EXPECT_EQ(client.packets[0].address, 0x100u);
    EXPECT_EQ(client.packets[1].address, 0x300u);

    // Symbols: unplaced debug sections drop them, other names use the default space, an empty
    // section name gives the "no space" identifier and an uncut address.
    loader.putSymbol("d", 0x10, 0, ".debug_info", 0, 0);
    loader.putSymbol("f", 0x20, 0, ".foo", 1, 2);
    loader.putSymbol("a", 0x30, 0, "", 1, 0);
    ASSERT_EQ(client.symbols.size(), 2u);
    EXPECT_EQ(client.symbols[0].name, "f");
    EXPECT_EQ(client.symbols[0].id, 0u);
    EXPECT_EQ(client.symbols[1].id, 0x7FFFFFFFu);

    // The first decision is final: .foo was ignored through its symbol, its data stay out.
    loader.putRawData(".foo", 0x400, 3, bytes, 0x2, 1);
    // Under the same default configuration .big is delivered with 0x2 in a later test, so the
    // unchanged count comes from the earlier decision about .foo and not from its flags.
    EXPECT_EQ(client.packets.size(), 2u);
}

TEST(SectionPlacement, RulesSpacesAndAddressCutting) {
    // The first field is the identifier the client sees, the fourth the address width in bits that
    // incoming addresses are cut to.
    const AddressSpaceDescription spaces[] = {{7, 1, 1, 32, "code", 0}, {9, 2, 1, 16, "xmem", 0}};
    // A rule names its space by index into the array above, not by identifier: index 1 is xmem,
    // which the client sees as 9. A 1 in the last field drops the section.
    const SectionRule rules[] = {{".x*", 1, 0}, {".drop*", 0, 1}};
    const MemoryConfiguration config = {2, spaces, 2, rules, 0};
    RecordingClient client;
    ObjectLoader loader(&config, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    const unsigned char bytes[] = {1, 2, 3, 4};
    // No rule matches .text, so it goes to the code space, where 32 bits of 0x100001000 leave
    // 0x1000.
    loader.putRawData(".text", 0x100001000ull, 4, bytes, 0x6, 1);
    // The matching rule places .xdata although its flags are 0, which kept .comment out in the
    // test before. Cutting 0x12345 to 16 bits leaves 0x2345.
    loader.putRawData(".xdata", 0x12345, 4, bytes, 0x0, 1);
    // The rule wins over the flags here too: 0x6 was enough for .text, yet this section is
    // dropped.
    loader.putRawData(".dropme", 0x10, 4, bytes, 0x6, 1);
    ASSERT_EQ(client.packets.size(), 2u);
    EXPECT_EQ(client.packets[0].id, 7u);
    EXPECT_EQ(client.packets[0].address, 0x1000u);
    EXPECT_EQ(client.packets[1].id, 9u);
    EXPECT_EQ(client.packets[1].address, 0x2345u);
    // The start address comes without a section name and is cut as well, so 0x100000010 becomes
    // 0x10.
    loader.putProgramExecutionStartAddress(0x100000010ull);
    EXPECT_EQ(client.entries, std::vector<uint64_t>{0x10});
    // A source reference follows the placement of its section: .xdata gives identifier 9 and the
    // low 16 bits of 0x1ABCDE, which are 0xBCDE.
    loader.putSourceReference(0x1ABCDE, ".xdata", "a.c", 3);
    ASSERT_EQ(client.references.size(), 1u);
    EXPECT_EQ(client.references[0].id, 9u);
    EXPECT_EQ(client.references[0].address, 0xBCDEu);
}

// Chunking stays at its default, off, so each packet is one unit of 4 bytes. Ten bytes make two
// packets and the last two bytes are not delivered. The address advances by one per unit, from
// 0x40 to 0x41, not by the number of bytes.
TEST(SectionPlacement, UnchunkedPacketsDeliverWholeUnitsOnly) {
    const AddressSpaceDescription spaces[] = {{0, 4, 1, 64, "default", 0}};
    const MemoryConfiguration config = {1, spaces, 0, nullptr, 0};
    RecordingClient client;
    ObjectLoader loader(&config, &client);
    const unsigned char bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    loader.putRawData(".text", 0x40, 10, bytes, 0x2, 1);
    ASSERT_EQ(client.packets.size(), 2u);
    EXPECT_EQ(client.packets[0].address, 0x40u);
    // The length is given explicitly because the first byte is zero and would otherwise end the
    // string at once.
    EXPECT_EQ(client.packets[0].bytes, std::string("\0\1\2\3", 4));
    EXPECT_EQ(client.packets[1].address, 0x41u);
    EXPECT_EQ(client.packets[1].bytes, std::string("\4\5\6\7", 4));
    // A size of 0 delivers nothing but fixes the placement.
    loader.putRawData(".late", 0, 0, bytes, 0x2, 1);
    // One packet more or less would show here, but the count must stay at the two from .text.
    loader.putRawData(".late", 0x80, 1, bytes, 0x0, 1);
    EXPECT_EQ(client.packets.size(), 2u);  // a unit of 4 does not fit into 1 byte
}

TEST(SectionPlacement, ChunkedPacketsSplitAtOneGibibyte) {
    // This is 1.25 GiB: one full packet of 0x40000000 bytes and a rest of 0x10000000.
    const uint64_t size = 0x50000000;
    // A private anonymous mapping without reserved swap gives readable zero bytes without
    // committing that much memory, which a vector of this size would.
    void* block = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "0x1");
    loader.putRawData(".big", 0x1000, size, static_cast<const unsigned char*>(block), 0x2, 1);
    // The block is released before the first assertion that can leave the test. From here on only
    // recorded addresses and sizes may be used, not the packet data.
    munmap(block, size);
    ASSERT_EQ(client.packets.size(), 2u);
    EXPECT_EQ(client.packets[0].address, 0x1000u);
    EXPECT_EQ(client.packetSizes[0], 0x40000000u);
    EXPECT_EQ(client.packets[1].address, 0x1000u + 0x40000000u);
    EXPECT_EQ(client.packetSizes[1], 0x10000000u);
}

TEST(SectionPlacement, HexDumpStopsAfter256Bytes) {
    // There is no client to deliver to, so the dump is the only effect looked at.
    ObjectLoader loader(nullptr, nullptr);
    // Bit 0x40 of the mask turns on the hex dump alone; the call trace belongs to another bit,
    // 0x10, used further down.
    loader.setVerbose(0x40);
    std::vector<unsigned char> bytes(300, 0x55);
    testing::internal::CaptureStdout();
    loader.putRawData(".data", 0x1000, bytes.size(), bytes.data(), 0x2, 1);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    int lines = 0;
    for (char c : out) {
        lines += c == '\n';
    }
    // 256 bytes at 16 a row are 16 lines, and one more line stands for the rest. That line starts
    // at 0x1000 + 0x100 and names the last byte, 0x1000 + 300 - 1 = 0x112B.
    EXPECT_EQ(lines, 17);
    EXPECT_NE(out.find("ObjectLoader: 0000000000001100: ... (up to including 000000000000112B)"),
              std::string::npos);
}

// One loader runs through the whole table, so accepted values stay set for later rows. Loader
// names are case sensitive: elf is unknown while ELF is found. Numbers may be hexadecimal, as 0x3
// shows.
TEST(ObjectLoader, ParametersAndLoaderNames) {
    ObjectLoader loader(nullptr, nullptr);
    EXPECT_FALSE(loader.getPacketChunking());
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    EXPECT_TRUE(loader.getPacketChunking());
    struct Case {
        const char* loaderName;
        const char* parameter;
        const char* value;
        const char* message;  // null: accepted
    } cases[] = {
        {"elf", "x", "1", "unknown loader 'elf'"},
        {"ObjectLoader", "chunks", "1",
         "ObjectLoader::setLoaderParameter: unknown loader parameter 'chunks'!"},
        {"Intel-Hex", "a", "1", "loader 'Intel-Hex': loader does not accept parameters"},
        {"ELF", "useVirtualAddresses", "0x3", nullptr},
        {"ELF", "useVirtualAddresses", "4",
         "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(\"useVirtualAddresses\", "
         "\"4\"): value must be 0, 1, 2 or 3"},
        {"ELF", "useVirtualAddresses", "-1",
         "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(\"useVirtualAddresses\", "
         "\"-1\"): value must be 0, 1, 2 or 3"},
        {"ELF", "loadNOBITSRegions", "3",
         "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(\"loadNOBITSRegions\", "
         "\"3\"): value must be 0, 1, or 2"},
        {"ELF", "bogus", "1",
         "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter: unknown loader parameter "
         "'bogus'!"},
        {"S-Record", "newSectionOnS5", "yes", nullptr},
        {"S-Record", "other", "1", "format specific loader 'S-Record': unknown loader parameter 'other'"},
    };
    for (const Case& c : cases) {
        if (!c.message) {
            EXPECT_NO_THROW(loader.setLoaderParameter(c.loaderName, c.parameter, c.value));
            continue;
        }
        try {
            loader.setLoaderParameter(c.loaderName, c.parameter, c.value);
            // This failure does not end the test, so the remaining rows are still checked; FAIL
            // would return here.
            ADD_FAILURE() << "accepted " << c.loaderName << ":" << c.parameter;
        } catch (const ObjectLoaderError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Gives each test its own scratch folder, made before the body and removed after it, also when a
// fatal assertion ends the body early.
class ObjectLoaderFiles : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeScratchDir(); }
    // removeDir acts only on paths with the scratch prefix, so an empty dir_ after a failed
    // creation deletes nothing.
    void TearDown() override { removeDir(dir_); }
    // Writes contents unchanged, zero bytes included, and returns the full path, which the
    // expected error messages repeat.
    std::string file(const std::string& name, const std::string& contents) {
        std::string path = dir_ + "/" + name;
        writeFile(path, contents);
        return path;
    }
    std::string dir_;
};

// Intel-Hex is a known loader name in the parameter test above but does not appear in this
// message, so the list is not the full set of loaders.
TEST_F(ObjectLoaderFiles, UnrecognisedTextNamesTheListedFormats) {
    std::string path = file("notes.txt", "this is plain prose, not an image\n");
    ObjectLoader loader(nullptr, nullptr);
    try {
        loader.load(path.c_str());
        FAIL() << "loaded";
    } catch (const ObjectLoaderErrorFormatNotRecognized& e) {
        EXPECT_EQ(std::string(e.what()),
                  path + ": file format not recognized (supported formats are: 'ELF, S-Record, "
                         "Verilog-Hex')");
    }
}

TEST_F(ObjectLoaderFiles, MissingFileCannotBeOpened) {
    std::string path = dir_ + "/absent.elf";
    ObjectLoader loader(nullptr, nullptr);
    // Bit 1 announces the file. The expected output shows that this happens before the attempt to
    // open it, so the line appears even when opening fails.
    loader.setVerbose(1);
    testing::internal::CaptureStdout();
    try {
        loader.load(path.c_str());
        // FAIL would return from the test with the capture of standard output still active; this
        // lets the code below end it.
        ADD_FAILURE() << "loaded";
    } catch (const ObjectLoaderErrorCouldNotOpenFile& e) {
        EXPECT_EQ(std::string(e.what()), "Could not open file '" + path + "': No such file or directory");
    }
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ObjectLoader: loading file '" + path + "'\n");
}

TEST_F(ObjectLoaderFiles, AcceptedFormatErrorsStopTheSearch) {
    // The literal is split because a hex escape takes every hex digit that follows and would
    // swallow the E. The fifth byte is the file class: 3 is neither ELFCLASS32, which is 1, nor
    // ELFCLASS64, which is 2.
    std::string elf("\x7F" "ELF\x03\x01\x01", 7);
    // Padding to 64 bytes, the size of a 64 bit ELF header, keeps the file from being rejected for
    // its length instead of its class.
    elf.resize(64, '\0');
    std::string path = file("bad.elf", elf);
    ObjectLoader loader(nullptr, nullptr);
    try {
        loader.load(path.c_str());
        FAIL() << "loaded";
    } catch (const ObjectLoaderErrorFormatNotRecognized&) {
        // Once the ELF loader has accepted the file by its magic number, its error is final.
        // Trying the other formats would hide the real cause behind a general message.
        FAIL() << "fell through to other formats";
    } catch (const ObjectLoaderError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": error while loading 'ELF' file: ELF file class "
                                                "must be ELFCLASS32 or ELFCLASS64");
    }
}

TEST_F(ObjectLoaderFiles, VerboseMaskFromEnvironment) {
    std::string path = file("one.srec", "S1050010AABB85\n");
    struct Case {
        const char* value;
        uint32_t mask;
    } cases[] = {{"0x10", 0x10}, {"129", 129}, {"", 0xFFFFFFFF}};
    for (const Case& c : cases) {
        // The constructor reads the variable, so it has to be set before the loader is made. Both
        // hexadecimal and decimal values are understood.
        setenv("OBJECT_LOADER_VERBOSE", c.value, 1);
        testing::internal::CaptureStdout();
        ObjectLoader loader(nullptr, nullptr);
        fflush(stdout);
        std::string constructed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(loader.getVerbose(), c.mask);
        // The constructor's own registrations are never traced.
        EXPECT_EQ(constructed.find("registerObjectLoaderFormatSpecificLoader"), std::string::npos);
    }
    setenv("OBJECT_LOADER_VERBOSE", "0x10", 1);
    ObjectLoader loader(nullptr, nullptr);
    // The mask was taken over during construction, so the load below still traces although the
    // variable is gone. Bit 0x10 alone gives exactly one line, for the two bytes at 0x10.
    unsetenv("OBJECT_LOADER_VERBOSE");
    testing::internal::CaptureStdout();
    loader.load(path.c_str());
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ObjectLoader::putRawData(sectionName=default, baseAddress=0x00000010, "
              "size=0x00000002, ...);\n");
}

TEST_F(ObjectLoaderFiles, EnvironmentParametersApplyAtEveryLoad) {
    std::string path = file("one.srec", "S1050010AABB85\n");
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    // These are set after construction and after the explicit parameter, yet take effect: the
    // environment is read at load time and overrides the 1 set above.
    setenv("OBJECT_LOADER_PARAMETERS", "putPacketChunks=0", 1);
    // Parameters for a loader that this S-Record file does not use must not disturb its load.
    setenv("OBJECT_LOADER_PARAMETERS_ELF", "loadDWARFDebugInfo=0", 1);
    // The check is static and needs no loader, so a program can call it before loading. An empty
    // list means that every variable can be applied.
    EXPECT_TRUE(ObjectLoader::environmentParameterErrors().empty());
    loader.load(path.c_str());
    unsetenv("OBJECT_LOADER_PARAMETERS");
    unsetenv("OBJECT_LOADER_PARAMETERS_ELF");
    // The value from the environment stays in the loader after the load, even with the variable
    // removed.
    EXPECT_FALSE(loader.getPacketChunking());
    EXPECT_EQ(client.packets.size(), 2u);  // one packet per byte without chunking
}

// A parameter that cannot be applied, and a variable no loader reads, are errors that name the
// variable and its value: the load fails instead of going on without them.
TEST_F(ObjectLoaderFiles, EnvironmentParametersThatCannotBeAppliedAreErrors) {
    std::string path = file("one.srec", "S1050010AABB85\n");
    // A colon separates parameters, so the first row has one good entry before the bad one. The
    // ELF rows also fail the load of an S-Record file: all the parameters are applied, whichever
    // format the file has.
    const struct {
        const char* variable;
        const char* value;
        const char* error;  // of the check; the load fails with the same text unless empty
        bool loadFails;
    } cases[] = {
        {"OBJECT_LOADER_PARAMETERS_ELF", "loadDWARFDebugInfo=0:bogus",
         "environment variable OBJECT_LOADER_PARAMETERS_ELF='loadDWARFDebugInfo=0:bogus': "
         "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter: unknown loader parameter 'bogus'!",
         true},
        {"OBJECT_LOADER_PARAMETERS_ELF", "useVirtualAddresses=7",
         "environment variable OBJECT_LOADER_PARAMETERS_ELF='useVirtualAddresses=7': "
         "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(\"useVirtualAddresses\", \"7\"): value must be "
         "0, 1, 2 or 3",
         true},
        {"OBJECT_LOADER_PARAMETERS", "chunks=1",
         "environment variable OBJECT_LOADER_PARAMETERS='chunks=1': ObjectLoader::setLoaderParameter: unknown loader "
         "parameter 'chunks'!",
         true},
        {"OBJECT_LOADER_PARAMETERS_Elf", "loadDWARFDebugInfo=0",
         "environment variable OBJECT_LOADER_PARAMETERS_Elf='loadDWARFDebugInfo=0': no loader reads it (the loaders "
         "read OBJECT_LOADER_PARAMETERS_ELF, ",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable + std::string("=") + c.value);
        setenv(c.variable, c.value, 1);
        const std::vector<std::string> errors = ObjectLoader::environmentParameterErrors();
        // Fatal, because the next line reads the first element.
        ASSERT_EQ(errors.size(), 1u);
        // Only the beginning is compared, since the last row's message goes on with a list of
        // further variable names.
        EXPECT_EQ(errors[0].find(c.error), 0u) << errors[0];
        RecordingClient client;
        ObjectLoader loader(nullptr, &client);
        std::string thrown;
        try {
            loader.load(path.c_str());
        } catch (const ObjectLoaderError& e) {
            thrown = e.what();
        }
        // Without this the next row would run with two bad variables set and the check would
        // report more than one error.
        unsetenv(c.variable);
        if (c.loadFails) {
            EXPECT_NE(thrown.find(c.error), std::string::npos) << thrown;
            // The parameters are applied before any data is delivered, so a failed load leaves the
            // client untouched.
            EXPECT_TRUE(client.packets.empty());
        } else {
            // A variable that no loader reads is reported by the check alone; the load itself goes
            // through.
            EXPECT_EQ(thrown, "");
        }
    }
}

}  // namespace
