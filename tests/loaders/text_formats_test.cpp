// The line-oriented formats: S-Record, Intel Hex, Verilog hex and "in"/".sym" files.

#include "loader_test_support.h"
#include "loaders/in_file_loader.h"
#include "loaders/object_loader.h"
#include "loaders/intel_hex_loader.h"
#include "loaders/srec_loader.h"
#include "loaders/verilog_hex_loader.h"
#include "recording_receivers.h"

namespace {

using namespace loaders_test;

// Builds an S-Record line with a correct checksum.
std::string srec(char type, const std::string& addressAndData) {
    // Takes an even number of hex digits, address first. For srec('1', "0000AA") the bytes are 00
    // 00 AA, the count is 4, the sum is 4 + 0xAA = 0xAE and its complement 0x51, which gives
    // "S1040000AA51".
    std::string bytes;
    for (size_t i = 0; i < addressAndData.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(addressAndData.substr(i, 2), nullptr, 16));
    }
    // The count field covers the address, the data and the checksum byte itself, hence the + 1.
    unsigned count = static_cast<unsigned>(bytes.size() + 1);
    unsigned sum = count;
    for (char c : bytes) {
        // Without the cast, a byte from 0x80 up could be added as a negative number where char is
        // signed.
        sum += static_cast<unsigned char>(c);
    }
    char head[8], tail[4];
    snprintf(head, sizeof head, "S%c%02X", type, count);
    snprintf(tail, sizeof tail, "%02X", ~sum & 0xFF);
    return head + addressAndData + tail + "\n";
}

// GoogleTest builds a new fixture for each test, so every test gets its own scratch directory and
// no file is left over from another one.
class TextFormats : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeScratchDir(); }
    void TearDown() override { removeDir(dir_); }

    // Runs one format loader on a file; returns "" or the error, prefixed when not recognised.
    std::string load(ObjectLoaderFormatSpecificLoader& loader, const std::string& name,
                     const std::string& contents, RecordingRaw& raw) {
        std::string path = dir_ + "/" + name;
        // The name may contain a directory, as "data.d/image" does, so everything before the last
        // slash is created first.
        size_t slash = path.rfind('/');
        run("mkdir -p '" + path.substr(0, slash) + "'");
        writeFile(path, contents);
        RawFileInterface file(path.c_str());
        // Capturing starts just before the load and must be ended before the next capture can
        // start. Both kinds of loader error are caught here, so they do not skip the end of the
        // capture.
        testing::internal::CaptureStdout();
        std::string result;
        try {
            loader.load(&file, &raw, false);
        } catch (const ObjectLoaderErrorFormatNotRecognized& e) {
            // Handlers are tried in order, so the handler for this more specific error stands
            // first; the prefix lets tests tell "not my format" from a failure inside a recognised
            // file.
            result = std::string("not recognised: ") + e.what();
        } catch (const ObjectLoaderError& e) {
            result = e.what();
        }
        fflush(stdout);
        // Holds the warnings of the latest load only; each call of load() replaces it.
        output = testing::internal::GetCapturedStdout();
        return result;
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
    std::string output;
};

// The header record carries "hello", five spaces and two zero bytes. The expected section name
// keeps the spaces but not the zero bytes.
TEST_F(TextFormats, SRecordSectionsFromHeaders) {
    ObjectLoaderFormatSpecificLoaderSRecType loader;
    RecordingRaw raw;
    std::string text = "S00F000068656C6C6F202020202000003C\n" + srec('1', "1000AA");
    ASSERT_EQ(load(loader, "a.srec", text, raw), "");
    ASSERT_EQ(raw.delivered().size(), 1u);
    EXPECT_EQ(raw.delivered()[0].section, "hello     ");
    EXPECT_EQ(raw.delivered()[0].address, 0x1000u);
    EXPECT_EQ(raw.delivered()[0].flags, 7);

    // Without names from the header, numbering continues across files of the same loader.
    loader.setLoaderParameter("sectionNameInS0", "no");
    std::string numbered = srec('0', "0000") + srec('1', "0001BB") + srec('0', "0000") + srec('1', "0002CC");
    // The load of a.srec with a name from its header used up no number, so the count starts at
    // S0_0 here. Each S0 record then takes the next number, and the third one, in another file,
    // becomes S0_2.
    RecordingRaw first, second;
    ASSERT_EQ(load(loader, "b.srec", numbered, first), "");
    ASSERT_EQ(load(loader, "c.srec", srec('0', "0000") + srec('1', "0003DD"), second), "");
    EXPECT_EQ(first.delivered()[0].section, "S0_0");
    EXPECT_EQ(first.delivered()[1].section, "S0_1");
    EXPECT_EQ(second.delivered()[0].section, "S0_2");
}

// S1, S2 and S3 records differ in address width: 2, 3 and 4 bytes. The S5 record yields no data,
// and S9 gives the entry point.
TEST_F(TextFormats, SRecordRecordsOfEveryKind) {
    ObjectLoaderFormatSpecificLoaderSRecType loader;
    RecordingRaw raw;
    std::string text = "L1234 main.c:17\n"                           // before any record
                       + srec('2', "123456A1A2") + srec('3', "89ABCDEFB1") +
                       "S1051000AABB00\n"                           // bad checksum: still used
                       + srec('5', "0003") + srec('9', "4000EE");   // S9 with stray data
    ASSERT_EQ(load(loader, "k.srec", text, raw), "");
    auto data = raw.delivered();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].address, 0x123456u);
    EXPECT_EQ(data[0].bytes, "\xA1\xA2");
    EXPECT_EQ(data[1].address, 0x89ABCDEFu);
    EXPECT_EQ(data[2].bytes, "\xAA\xBB");
    EXPECT_EQ(raw.entries, std::vector<uint64_t>{0x4000});
    ASSERT_EQ(raw.references.size(), 1u);
    EXPECT_EQ(raw.references[0].address, 0x1234u);
    EXPECT_EQ(raw.references[0].file, "main.c");
    EXPECT_EQ(raw.references[0].line, 17);
    // The bad record is the fourth line of the file, after the L line, S2 and S3. Its bytes 05 10
    // 00 AA BB add up to 0x17A; the complement of the low byte 0x7A is 0x85.
    EXPECT_NE(output.find("k.srec:4: warning: checksum error in S-Record (file claims 0x00 while "
                          "actual checksum is 0x85)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("warning: ignoring 1 bytes of data for S9-Record"), std::string::npos);
}

// A symbol line states neither type nor size, so the loader takes both from the section in force:
// none, ".bss" or another name each give a different result.
TEST_F(TextFormats, SRecordSymbolKindFollowsSection) {
    struct Case {
        const char* header;  // S0 data naming the section
        int type;
        uint64_t size;
    } cases[] = {{"", 0, 0}, {".bss", 1, 4}, {"text", 2, 0}};
    for (const Case& c : cases) {
        // A loader keeps state from one file to the next, as the section numbering shows, so each
        // case gets a new one.
        ObjectLoaderFormatSpecificLoaderSRecType loader;
        RecordingRaw raw;
        std::string hex;
        for (const char* p = c.header; *p; ++p) {
            char b[3];
            snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(*p));
            hex += b;
        }
        // The data record stands between header and symbol, so the case also checks that the
        // section name outlasts it.
        std::string text = srec('1', "0000AA");
        if (*c.header) {
            text = srec('0', "0000" + hex) + text;
        }
        // S4: count = line length - 9; checksum over count, address, name and comma.
        std::string name = "sym";
        std::string body = "00001000" + name + ",";
        // The terms are "S4", the count digits, the body and the checksum digits. The body
        // "00001000sym," has 12 characters, so the line has 18 and the count is 9.
        unsigned count = static_cast<unsigned>(2 + 2 + body.size() + 2 - 9);
        // The address bytes 00 00 10 00 add just 0x10. With the count 9 and the characters of
        // "sym," the sum is 0x19E, so the line ends in 61.
        unsigned sum = count + 0x10;
        for (char ch : name + ",") {
            sum += static_cast<unsigned char>(ch);
        }
        char line[64];
        snprintf(line, sizeof line, "S4%02X%s%02X\n", count, body.c_str(), ~sum & 0xFF);
        ASSERT_EQ(load(loader, "s.srec", text + line, raw), "") << c.header;
        ASSERT_EQ(raw.symbols.size(), 1u);
        EXPECT_EQ(raw.symbols[0].name, "sym");
        EXPECT_EQ(raw.symbols[0].address, 0x1000u);
        EXPECT_EQ(raw.symbols[0].type, c.type) << c.header;
        EXPECT_EQ(raw.symbols[0].size, c.size);
        // No checksum warning means that the loader computes the sum for S4 in the same way as the
        // lines above.
        EXPECT_EQ(output.find("checksum"), std::string::npos) << output;
    }
}

// Several texts appear twice, alone and after a valid record. Alone they leave the file
// unrecognised; after a record that was accepted, the same line is either skipped (S6) or an error
// with its line number.
TEST_F(TextFormats, SRecordRecognitionAndErrors) {
    struct Case {
        std::string text;
        // An empty string means that the load succeeded. "S1020000" has a count that matches its
        // two bytes, yet S1 needs two address bytes and a checksum, so it fails with a different
        // message than a wrong count.
        const char* result;
    } cases[] = {
        {"S6030000FC\n", "not recognised: not an SRec file"},
        {srec('1', "0000AA") + "S6030000FC\n", ""},
        {"L1000 a.c:1\n", "not recognised: not an SRec file"},
        {"", "not recognised: not an SRec file"},
        {"S1050000AA\n", "not recognised: not an SRec file"},
        {srec('1', "0000AA") + "S1050000AA\n", "count field does not match length of line (line 2)"},
        {srec('1', "0000AA") + "S1020000\n",
         "record is too short for number of address bytes and empty data (line 2)"},
        {srec('1', "0000AA") + "S1040000GG00\n", "illegal char in hex constant 'GG' (line 2)"},
    };
    for (const Case& c : cases) {
        ObjectLoaderFormatSpecificLoaderSRecType loader;
        RecordingRaw raw;
        EXPECT_EQ(load(loader, "e.srec", c.text, raw), c.result) << c.text;
    }
}

// Each base record replaces the base before it: 0x1200 * 16 = 0x12000 takes over from 0x00100000.
// The start record in between leaves the base alone, so the last data record lands at 0x12000 +
// 0x20 = 0x12020.
TEST_F(TextFormats, IntelHexRecords) {
    ObjectLoaderFormatSpecificLoaderHexType loader;
    RecordingRaw raw;
    std::string text =
        ":0200000400108A\n"        // extended linear base 0x00100000
        ":02001000AABB89\n"        // data at 0x00100010
        ":020000021200EA\n"        // extended segment base 0x12000
        ":01000000CC33\n"           // data at 0x12000
        ":0400000312345678E5\n"    // start segment: 0x1234 * 16 + 0x5678
        ":02002000DDEEFF51\n"      // length 2 of three data bytes: warning, two loaded
        ":00000001FF\n"
        "this line is never read\n";
    ASSERT_EQ(load(loader, "image.ihx", text, raw), "");
    auto data = raw.delivered();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].section, ".ihx");
    EXPECT_EQ(data[0].address, 0x00100010u);
    EXPECT_EQ(data[1].address, 0x12000u);
    EXPECT_EQ(data[2].address, 0x12020u);
    EXPECT_EQ(data[2].bytes, "\xDD\xEE");
    // 0x1234 * 16 = 0x12340, and adding 0x5678 gives 0x179B8.
    EXPECT_EQ(raw.entries, std::vector<uint64_t>{0x179B8});
    EXPECT_NE(output.find("image.ihx:6: warning: line length and length field of Intel-Hex record "
                          "differ."),
              std::string::npos)
        << output;
}

TEST_F(TextFormats, IntelHexSectionNamesAndErrors) {
    {
        ObjectLoaderFormatSpecificLoaderHexType loader;
        RecordingRaw raw;
        // The section name comes from the file's extension, and ".hex" is used when there is none.
        // The dot here is in the directory name and must not be taken for an extension.
        ASSERT_EQ(load(loader, "data.d/image", ":01000000AA55\n", raw), "");
        EXPECT_EQ(raw.delivered()[0].section, ".hex");
    }
    struct Case {
        // The first line decides between the two outcomes. An unknown record type or an odd digit
        // count there leaves the file unrecognised, while a non-hex character after the colon or a
        // malformed record of a known type is already an error of this format. The text with a NUL
        // needs the explicit length, or the string would end at it; the offset 0x10 is 14
        // characters of the first line plus "ab".
        std::string text;
        const char* result;
    } cases[] = {
        {":01000009AA4C\n", "not recognised: Not an Intel-Hex file"},
        {"", "not recognised: Not an Intel-Hex file"},
        {"plain words\n", "not recognised: not an Intel-Hex file"},
        {":01000000AA5\n", "not recognised: Intel-Hex records must have an even number of hex digits."},
        {":01000000AA55\n:01000100BB4\n",
         "Intel-Hex records must have an even number of hex digits. (line 2)"},
        {":0100000GAA55\n", "All characters in an Intel-Hex record must be hex digits."},
        {":01000001AA54\n", "EOF record with non empty content field in Intel-Hex file."},
        {":03000004001000E9\n",
         "Length of content in a Intel-Hex extended linear address record must be 2 bytes."},
        {":0400000000\n", "Intel-Hex data record is shorter than its length field. (line 1)"},
        {":01000000AA55\n:08001000AABB\n",
         "Intel-Hex data record is shorter than its length field. (line 2)"},
        {std::string(":01000000AA55\nab\0cd\n", 20),
         "binary data (byte 0x00 at offset 0x10) in an Intel-Hex file (line 2)"},
    };
    for (const Case& c : cases) {
        ObjectLoaderFormatSpecificLoaderHexType loader;
        RecordingRaw raw;
        EXPECT_EQ(load(loader, "x.hex", c.text, raw), c.result) << c.text;
    }
}

// An address counts words, not bytes: with two-byte words, @10 means byte 0x20. Each word is
// delivered on its own, lowest byte first, so 1122 becomes 22 11. The @99 inside the block comment
// does not move the address, and the underscore in 55_66 is dropped.
TEST_F(TextFormats, VerilogWordsAddressesAndComments) {
    ObjectLoaderFormatSpecificLoaderVerilogHexType loader;
    RecordingRaw raw;
    std::string text = "// header comment\n"
                       "@10 1122 /* inline */ 3344\n"
                       "/* block opened\n"
                       "   @99 FFFF still comment */ 55_66\n";
    ASSERT_EQ(load(loader, "mem.vh", text, raw), "");
    auto data = raw.delivered();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].section, ".vh");
    EXPECT_EQ(data[0].address, 0x20u);
    EXPECT_EQ(data[0].bytes, "\x22\x11");
    EXPECT_EQ(data[1].address, 0x22u);
    EXPECT_EQ(data[1].bytes, "\x44\x33");
    EXPECT_EQ(data[2].address, 0x24u);
    EXPECT_EQ(data[2].bytes, "\x66\x55");
}

TEST_F(TextFormats, VerilogErrorsBeforeAndAfterData) {
    struct Case {
        std::string text;
        // The word size is the digit count halved and rounded up, so the 17 digits of
        // "0123456789ABCDEF0" need 9 bytes. "12 34 567" goes from one byte to two and fails.
        const char* result;
    } cases[] = {
        {"// only comments\n/* and more */\n", "not recognised: Not an Verilog-Hexfile"},
        {"12g4\n", "not recognised: Verilog-Hex records must be valid base-16 numbers."},
        {"@1x 12\n", "not recognised: Verilog-Hex addresses must be valid base-16 numbers."},
        // A first word of the format makes the file this format's: no other loader gets it.
        {"0123456789ABCDEF0\n", "Not an Verilog-Hexfile: word size too large"},
        {"@1FFFFFFFFFFFFFFFFFF 11\n",
         "Verilog-Hex address @1FFFFFFFFFFFFFFFFFF does not fit in 64 bits."},
        {"12 34 567\n", "Verilog-Hex: word length changed; cannot continue."},
        {"12 34 zz\n", "Verilog-Hex records must be valid base-16 numbers."},
        {"12 34 56\n12 34\n", ""},
        {"12 345\n", ""},  // (3 + 1) / 2 = 2 bytes against (2 + 1) / 2 = 1: differs
    };
    // This replaces the expectation of the last row, "12 345", by its index. A row added or
    // removed above it shifts the index, and the wrong case would be changed.
    cases[8].result = "Verilog-Hex: word length changed; cannot continue.";
    for (const Case& c : cases) {
        ObjectLoaderFormatSpecificLoaderVerilogHexType loader;
        RecordingRaw raw;
        EXPECT_EQ(load(loader, "v.hex", c.text, raw), c.result) << c.text;
    }
}

// In the first text a word of one byte follows words of two. "55" alone would be accepted as the
// end of a run, but "66" after it breaks the rule.
TEST_F(TextFormats, VerilogFailureAfterDataDoesNotFallThrough) {
    // The in-file loader would accept these texts with another meaning: a file that began as
    // Verilog hex must end the load with the Verilog error. (A short word may end a run, but
    // nothing may follow it before the next address.)
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"@0 1122 3344\n@4 55 66\n", "Verilog-Hex: word length changed; cannot continue."},
        {"@1FFFFFFFFFFFFFFFFFF 11\n",
         "Verilog-Hex address @1FFFFFFFFFFFFFFFFFF does not fit in 64 bits."},
    };
    for (const Case& c : cases) {
        std::string file = path("late.vh");
        writeFile(file, c.text);
        RecordingClient client;
        // The whole object loader runs here, not a single format loader, because only it goes on
        // to the next format when one does not recognise a file.
        ObjectLoader loader(nullptr, &client);
        try {
            loader.load(file.c_str());
            // ADD_FAILURE records the failure and goes on, so the other case still runs; FAIL
            // would leave the test.
            ADD_FAILURE() << "loaded " << c.text;
        } catch (const ObjectLoaderErrorFormatNotRecognized&) {
            ADD_FAILURE() << "fell through " << c.text;
        } catch (const ObjectLoaderError& e) {
            // The object loader puts the file path and the name of the format in front of the
            // format loader's own message.
            EXPECT_EQ(std::string(e.what()),
                      file + ": error while loading 'Verilog-Hex' file: " + c.error);
        }
    }
}

// Images kept in flash or on a block device end in padding; anything else binary in a
// recognised text image, or a line longer than its format allows, is an error naming the line.
TEST_F(TextFormats, PaddingEndsATextImageAndOtherBinaryDataIsAnError) {
    const std::string records = srec('0', "0000") + srec('1', "1000AABB") + srec('9', "1000");
    const std::string hex = ":02100000AABB89\n:00000001FF\n";
    struct Case {
        const char* what;
        int format;  // 0 S-Record, 1 Intel-Hex, 2 Verilog-Hex
        // Texts with NUL bytes are given with their length, since a plain literal would be cut at
        // the first one. The 0xFF runs for S-Record and Verilog are longer than the line limits of
        // 8192 and 65536, which shows that padding is not counted as a long line.
        std::string text;
        std::string result;
    } cases[] = {
        {"S-Record, 0xFF padding", 0, records + std::string(100000, '\xFF'), ""},
        {"S-Record, zero padding", 0, records + std::string(3, '\0'), ""},
        {"S-Record, NUL then text", 0, records + std::string("\0S9031000EC\n", 12),
         "binary data (byte 0x00 at offset 0x25) in an S-Record file (line 4)"},
        {"S-Record, binary first", 0, std::string("\x7F" "ELF\0\0", 6) + records,
         "not recognised: not an SRec file"},
        {"S-Record, long line", 0, records + std::string(10000, 'S'),
         "line longer than 8192 characters in an S-Record file (line 4)"},
        {"Intel-Hex, padding after the end record", 1, hex + std::string(10, '\xFF'), ""},
        {"Verilog, 0xFF padding", 2, "@10 11 22\n" + std::string(70000, '\xFF'), ""},
        {"Verilog, long line", 2, "@10 11 22\n" + std::string(70000, '3'),
         "line longer than 65536 characters in a Verilog-Hex file (line 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectLoaderFormatSpecificLoaderSRecType srecLoader;
        ObjectLoaderFormatSpecificLoaderHexType hexLoader;
        ObjectLoaderFormatSpecificLoaderVerilogHexType verilogLoader;
        // The order must follow the numbers of Case::format, which is used as the index below.
        ObjectLoaderFormatSpecificLoader* loaders[] = {&srecLoader, &hexLoader, &verilogLoader};
        RecordingRaw raw;
        EXPECT_EQ(load(*loaders[c.format], "image.txt", c.text, raw), c.result);
        if (c.result.empty()) {
            // Verilog delivers "11" and "22" as two words of one byte; the S-Record and Intel-Hex
            // texts deliver AA BB as one block.
            ASSERT_EQ(raw.delivered().size(), c.format == 2 ? 2u : 1u);
            EXPECT_EQ(raw.delivered()[0].bytes, c.format == 2 ? "\x11" : "\xAA\xBB");
        }
    }
}

// A file whose first byte is 0xFF is no text image: the object loader says so, not a read error.
TEST_F(TextFormats, FileStartingWithFFIsNotRecognised) {
    std::string file = path("ff.bin");
    // The literal is split because a hex escape takes in all hex digits that follow; "\xFF12"
    // would be read as one escape.
    writeFile(file, std::string("\xFF" "12 34\n", 7));
    // Neither argument is needed, since the file is expected to be refused before any data is
    // delivered.
    ObjectLoader loader(nullptr, nullptr);
    try {
        loader.load(file.c_str());
        FAIL() << "loaded";
    } catch (const ObjectLoaderErrorFormatNotRecognized& e) {
        EXPECT_EQ(std::string(e.what()), file + ": file format not recognized (supported formats "
                                                "are: 'ELF, S-Record, Verilog-Hex')");
    }
}

// A delivery runs on over line ends until the next '@': 1 + 2 + 3 + 4 bytes at @100 and two from
// the next line make one block of 12. Each word is stored lowest byte first, so 3456 becomes 56
// 34.
TEST_F(TextFormats, InFileData) {
    ObjectLoaderFormatSpecificLoaderInType loader;
    RecordingRaw raw;
    std::string text = "; comment\n"
                       "#line 12 \"src.c\"\n"
                       "01 02\n"                     // before any '@': address 0
                       "@100 12 3456 789ABC DEADBEEF\n"
                       "AA BB\n"
                       "@0x200\n"
                       "CC\n"
                       "#start 0x8000\n"
                       "#symbol 1000 main loop\n";
    ASSERT_EQ(load(loader, "prog.in", text, raw), "");
    auto data = raw.delivered();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].section, ".in");
    EXPECT_EQ(data[0].address, 0u);
    EXPECT_EQ(data[0].bytes, "\x01\x02");
    EXPECT_EQ(data[1].address, 0x100u);
    EXPECT_EQ(data[1].bytes, std::string("\x12\x56\x34\xBC\x9A\x78\xEF\xBE\xAD\xDE\xAA\xBB", 12));
    EXPECT_EQ(data[2].address, 0x200u);
    EXPECT_EQ(data[2].bytes, "\xCC");
    EXPECT_EQ(raw.entries, std::vector<uint64_t>{0x8000});
    ASSERT_EQ(raw.symbols.size(), 1u);
    // The name is the rest of the line after the address, spaces included.
    EXPECT_EQ(raw.symbols[0].name, "main loop");
    EXPECT_EQ(raw.symbols[0].address, 0x1000u);
    EXPECT_EQ(raw.symbols[0].section, ".in");
}

// Two lines test the limit of 128 bytes. 130 words of one byte load, with 128 bytes in the first
// delivery; 127 such words and then a word of two bytes, which would end at 129, are an error.
TEST_F(TextFormats, InFileLimitsAndErrors) {
    std::string words130;
    for (int i = 0; i < 130; ++i) {
        words130 += "7F ";
    }
    std::string words127;
    for (int i = 0; i < 127; ++i) {
        words127 += "01 ";
    }
    {
        ObjectLoaderFormatSpecificLoaderInType loader;
        RecordingRaw raw;
        ASSERT_EQ(load(loader, "wide.in", words130 + "\n", raw), "");
        EXPECT_EQ(raw.delivered()[0].size, 128u);
    }
    // Errors in this format start with the full path and line, so every case that expects such a
    // message must use the name "e.in".
    std::string f = path("e.in");
    struct Case {
        std::string name;
        std::string text;
        std::string result;
    } cases[] = {
        {"e.in", "0x12\n", "not recognised: not an In file"},
        {"e.in", "12\n0x12\n",
         f + ":2: hex data should not have a leading + or - sign or have a 0x or 0X prefix."},
        {"e.in", "12\n" + words127 + "0102\n", f + ":2: Too much hex data in line"},
        {"e.in", "12\n123456789\n", f + ":2: parse error in hex data"},
        {"e.in", "#symbol 1000\n", f + ":1: parse error in hex constant or malformatted line"},
        {"e.in", "#symbol 1000 \n", f + ":1: missing symbol name"},
        {"e.in", "#symbol\n", f + ":1: address and symbol name missing for #symbol line"},
        {"e.in", "#bogus\n", "not recognised: not an In file"},
        {"e.in", "@zz\n", "not recognised: not an In file"},
        {"e.in", "@100000000\n12\n", "not recognised: not an In file"},
        {"e.in", "12\n@1FFFFFFFFFFFFFFFFFF 11\n", f + ":2: address after '@' does not fit in 32 bits"},
        {"e.in", "12\n34\n" + std::string(5000, '\xFF'), ""},
        {"e.in", std::string("12\n34\n\xFF" "56\n", 10),
         f + ":3: binary data (byte 0xFF at offset 0x6) in a text file"},
        {"e.in", std::string("\xFF" "12\n", 4), "not recognised: not an In file"},
        {"e.in", "12\n", ""},
        {"two", "12", "not recognised: not an In file"},
    };
    for (const Case& c : cases) {
        ObjectLoaderFormatSpecificLoaderInType loader;
        RecordingRaw raw;
        // The text is cut to 40 characters to keep the failure message short, as one case holds
        // 5000 bytes of padding.
        EXPECT_EQ(load(loader, c.name, c.text, raw), c.result) << c.text.substr(0, 40);
    }
    ObjectLoaderFormatSpecificLoaderInType loader;
    RecordingRaw raw;
    ASSERT_EQ(load(loader, "image", "12 34\n", raw), "");
    EXPECT_EQ(raw.delivered()[0].section, "<none>");
}

// The extension .sym switches the loader to lines of address and name. Blank lines are skipped,
// and "@100", which an .in file may contain, is not accepted as a first line.
TEST_F(TextFormats, SymbolFiles) {
    {
        ObjectLoaderFormatSpecificLoaderInType loader;
        RecordingRaw raw;
        ASSERT_EQ(load(loader, "app.sym", "8000 reset\n\n8004 vectors\n", raw), "");
        ASSERT_EQ(raw.symbols.size(), 2u);
        EXPECT_EQ(raw.symbols[1].name, "vectors");
        EXPECT_EQ(raw.symbols[1].address, 0x8004u);
        EXPECT_EQ(raw.symbols[1].section, ".sym");
    }
    ObjectLoaderFormatSpecificLoaderInType loader;
    RecordingRaw raw;
    EXPECT_EQ(load(loader, "app.sym", "@100\n", raw), "not recognised: not a 'sym' file");
    EXPECT_EQ(load(loader, "app.sym", "8000 reset\n8004\n", raw),
              path("app.sym") + ":2: parse error in hex constant or malformatted line");
}

}  // namespace
