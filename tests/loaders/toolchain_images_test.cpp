// Images built by the host and cross toolchains, loaded through every encoding objcopy writes:
// the loaded bytes, entry point and symbols must equal what readelf, objdump and
// "objcopy -O binary" report for the same image.

#include "loader_test_support.h"

#include <algorithm>
#include <set>

namespace {

using namespace loaders_test;

// Builds a set of small ELF images with host and cross toolchains and checks that the loader, run
// through dumpImage, reports the same bytes, entry point and symbols as binutils. A row of kImages
// supplies the shell command and tool prefix, and the fixture runs that command once per row and
// keeps its result for the tests that follow. The parsers for objdump and readelf text turn tool
// output into expected values, which the tests compare with a Dump. The text-format test goes
// through objcopy or srec_cat first, then loads the result plain and gzip-compressed. A last test
// builds its own image, whose data has different load and run addresses.
struct ImageKind {
    const char* name;
    const char* build;  // shell command; $S is the data folder, $O the output image
    bool littleEndian;
    bool wordAligned;   // every loaded section is a multiple of 4 bytes at a 4-byte address
    const char* tools;  // prefix of the binutils that know the target ("" for the host's)
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing parameter is shown by
// its name and not as the raw bytes of the struct.
void PrintTo(const ImageKind& kind, std::ostream* os) { *os << kind.name; }

// The images get fixed addresses (-static, -no-pie) and no C runtime, so _start comes from the
// program itself. Leaving out unwind tables and the build ID keeps sections the toolchain would
// otherwise add on its own out of the comparison.
const char kCFlags[] =
    "-O1 -nostdlib -static -no-pie -fno-pic -fno-asynchronous-unwind-tables -Wl,--build-id=none";

// The commands are templates: SetUp fills in $CF, $S and $O. An assembler row uses $O.o for its
// object file, which becomes the image path followed by .o, so rows never share intermediate
// files. A name must be unique, because it is the image's file name, the key of the build record
// and the suffix of the test name.
const ImageKind kImages[] = {
    {"x86_64_c", "gcc $CF $S/program.c -o $O", true, false, ""},
    {"i386_c", "gcc -m32 $CF $S/program.c -o $O", true, false, ""},
    {"x86_64_asm", "as --64 $S/portable.s -o $O.o && ld -m elf_x86_64 -e _start -Ttext 0x401000 $O.o -o $O",
     true, true, ""},
    {"i386_asm", "as --32 $S/portable.s -o $O.o && ld -m elf_i386 -e _start -Ttext 0x8049000 $O.o -o $O",
     true, true, ""},
    {"mips_be32",
     "mips-linux-gnu-as -EB $S/portable.s -o $O.o && mips-linux-gnu-ld -T $S/mips.ld $O.o -o $O",
     false, true, "mips-linux-gnu-"},
    {"mips_be64",
     "mips-linux-gnu-as -64 $S/portable.s -o $O.o && mips-linux-gnu-ld -m elf64btsmip -T $S/mips.ld $O.o -o $O",
     false, true, "mips-linux-gnu-"},
    {"ppc_be32",
     "powerpc-linux-gnu-as $S/portable.s -o $O.o && powerpc-linux-gnu-ld -e _start -Ttext 0x10001000 $O.o -o $O",
     false, true, "powerpc-linux-gnu-"},
    {"ppc_be64",
     "powerpc-linux-gnu-as -a64 $S/portable.s -o $O.o && powerpc-linux-gnu-ld -m elf64ppc -e _start -Ttext 0x10001000 $O.o -o $O",
     false, true, "powerpc-linux-gnu-"},
    {"mips_split_lma",
     "mips-linux-gnu-as -EB $S/portable.s -o $O.o && mips-linux-gnu-ld -T $S/split_lma.ld $O.o -o $O",
     false, true, "mips-linux-gnu-"},
};

// The search resumes behind the inserted text, so a replacement that itself contains the pattern
// is not expanded again. The pattern must not be empty: it would match at every position and the
// loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One line of objdump's section table. An ordinary section has all three flags; .bss has alloc
// alone, which is how the tests tell zero-filled memory from bytes stored in the image.
struct SectionInfo {
    std::string name;
    uint64_t size = 0, vma = 0, lma = 0;
    bool contents = false, alloc = false, load = false;
};

// Sections as objdump sees them, with both the run (VMA) and the load (LMA) address.
std::vector<SectionInfo> objdumpSections(const std::string& tools, const std::string& image) {
    std::vector<SectionInfo> out;
    // With -w objdump puts the flags on the same line as the addresses, so one line describes a
    // section completely.
    CommandResult r = run(tools + "objdump -h -w '" + image + "'");
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string idx, name, size, vma, lma, off, align;
        if (!(w >> idx >> name >> size >> vma >> lma >> off >> align)) {
            continue;
        }
        // The column header has enough words to pass the extraction above, but its first word,
        // Idx, does not begin with a digit.
        if (idx.empty() || !isdigit(static_cast<unsigned char>(idx[0]))) {
            continue;
        }
        SectionInfo s;
        s.name = name;
        // objdump prints sizes and addresses in hexadecimal without a 0x prefix, so the base has
        // to be given.
        s.size = std::stoull(size, nullptr, 16);
        s.vma = std::stoull(vma, nullptr, 16);
        s.lma = std::stoull(lma, nullptr, 16);
        s.contents = line.find("CONTENTS") != std::string::npos;
        s.alloc = line.find("ALLOC") != std::string::npos;
        s.load = line.find("LOAD") != std::string::npos;
        out.push_back(s);
    }
    return out;
}

// Maps a section name to its ELF type, such as PROGBITS or NOBITS, which objdump's flags do not
// give. If a name occurs twice, the later section wins.
std::map<std::string, std::string> readelfSectionTypes(const std::string& image) {
    std::map<std::string, std::string> out;
    CommandResult r = run("readelf -S -W '" + image + "'");
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        // Parsing starts behind the bracket because the index is padded: "[ 1]" is two words and
        // "[10]" is one. The header row and the nameless section 0 leave odd entries in the map,
        // which do no harm since lookups use real section names.
        size_t close = line.find(']');
        if (line.find('[') == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream w(line.substr(close + 1));
        std::string name, type;
        if (w >> name >> type) {
            out[name] = type;
        }
    }
    return out;
}

// ASSERT macros need a function returning void, so a missing label is recorded with EXPECT_NE and
// execution goes on. substr then throws out_of_range, as both searches gave npos, and the test
// fails there.
uint64_t readelfEntry(const std::string& image) {
    CommandResult r = run("readelf -h '" + image + "'");
    size_t at = r.output.find("Entry point address:");
    EXPECT_NE(at, std::string::npos);
    return std::stoull(r.output.substr(r.output.find("0x", at)), nullptr, 16);
}

// Returns the named symbols without section symbols, sorted so that they compare with the loader's
// list whatever order either side produced.
std::vector<Symbol> readelfSymbols(const std::string& image) {
    // The numbers are the ELF values of binding and type. Lookups use at(), so a kind that is not
    // listed throws instead of passing as some other kind.
    static const std::map<std::string, int> kBind = {{"LOCAL", 0}, {"GLOBAL", 1}, {"WEAK", 2}};
    static const std::map<std::string, int> kType = {
        {"NOTYPE", 0}, {"OBJECT", 1}, {"FUNC", 2}, {"SECTION", 3}, {"FILE", 4}};
    std::vector<Symbol> out;
    CommandResult r = run("readelf -s -W '" + image + "'");
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        // The extraction is tested first, so num.back() and num[0] never see an empty string. The
        // header's "Num:" also ends in a colon and is rejected by the digit test.
        if (!(w >> num >> value >> size >> type >> bind >> vis >> ndx) || num.back() != ':' ||
            !isdigit(static_cast<unsigned char>(num[0]))) {
            continue;
        }
        // The rest of the line is taken whole, so a name containing spaces survives. With nothing
        // but blanks left, find_first_not_of gives npos and erase empties the name; symbol 0 is
        // dropped that way.
        std::getline(w, name);
        name.erase(0, name.find_first_not_of(' '));
        if (name.empty() || type == "SECTION") {
            continue;
        }
        Symbol s;
        s.name = name;
        s.address = std::stoull(value, nullptr, 16);
        // Base 0 accepts a plain decimal size as well as one with a 0x prefix.
        s.size = std::stoull(size, nullptr, 0);
        s.binding = kBind.at(bind);
        s.type = kType.at(type);
        out.push_back(s);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The range has to fit in one segment; a range spread over two adjoining segments counts as not
// covered. For a segment at 0x1000 of length 0x200, address 0x1100 with size 0x100 ends exactly at
// 0x1200 and is covered, with size 0x101 it is not.
bool covered(const Dump& dump, uint64_t address, uint64_t size) {
    for (const auto& [start, length] : dump.segments) {
        if (address >= start && address + size <= start + length) {
            return true;
        }
    }
    return false;
}

class ToolchainImage : public ::testing::TestWithParam<ImageKind> {
protected:
    // Every test of a kind reads the same image, so each kind is built once per run in a
    // folder shared by the suite; each test still writes its own files in a folder of its own.
    struct Built {
        // A kind's build result, kept for failed builds too. The initial -1 differs from the 0
        // that SetUp demands.
        int status = -1;
        std::string output;
    };
    static std::string& suiteDir() {
        static std::string dir;
        return dir;
    }
    static std::map<std::string, Built>& built() {
        static std::map<std::string, Built> images;
        return images;
    }
    static void SetUpTestSuite() { suiteDir() = makeScratchDir(); }
    // The build records go together with the folder. When the tests are repeated in one process
    // the suite is set up again with a new folder, and a record left behind would claim an image
    // that has been deleted.
    static void TearDownTestSuite() {
        removeDir(suiteDir());
        suiteDir().clear();
        built().clear();
    }

    // Runs before each test: makes the test's own folder, fills in the build command and builds
    // the image if no earlier test of this kind did.
    void SetUp() override {
        ASSERT_FALSE(suiteDir().empty());
        dir_ = makeScratchDir();
        ASSERT_FALSE(dir_.empty());
        image_ = suiteDir() + "/" + GetParam().name + ".elf";
        std::string command = replaceAll(GetParam().build, "$CF", kCFlags);
        command = replaceAll(command, "$S", dataPath(""));
        command = replaceAll(command, "$O", image_);
        auto found = built().find(GetParam().name);
        // A failed build is stored like a good one, so the remaining tests of the kind fail at
        // once with the same output and do not run the toolchain again.
        if (found == built().end()) {
            CommandResult r = run(command + " 2>&1");
            found = built().emplace(GetParam().name, Built{r.status, r.output}).first;
        }
        ASSERT_EQ(found->second.status, 0) << command << "\n" << found->second.output;
    }
    void TearDown() override { removeDir(dir_); }

    // objcopy's flat binary of the image and the lowest load address it starts at.
    std::string flatBinary(uint64_t& low) {
        std::string path = dir_ + "/flat.bin";
        CommandResult r = run(objcopy() + " -O binary '" + image_ + "' '" + path + "' 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        // Stays at the maximum if no section qualifies, so a failure to parse objdump's output
        // cannot pass as address 0.
        low = UINT64_MAX;
        for (const SectionInfo& s : objdumpSections(GetParam().tools, image_)) {
            // These are the sections objcopy writes to a flat file, whose first byte belongs to
            // the lowest load address among them. Counting .bss or an empty section could give an
            // address at which the file has no byte.
            if (s.contents && s.alloc && s.load && s.size) {
                low = std::min(low, s.lma);
            }
        }
        return readFile(path);
    }

    // Converts the shared image into the test's own folder. The suffix names the file, so a second
    // call with the same suffix overwrites the first result.
    std::string convert(const std::string& format, const std::string& suffix,
                        const std::string& options = "") {
        std::string path = dir_ + "/image" + suffix;
        CommandResult r =
            run(objcopy() + " -O " + format + " " + options + " '" + image_ + "' '" + path + "' 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        return path;
    }

    std::string objcopy() const { return std::string(GetParam().tools) + "objcopy"; }

    std::string dir_;
    std::string image_;
};

TEST_P(ToolchainImage, SegmentsPlaceEverySectionAtItsLoadAddress) {
    Dump dump = dumpImage(image_);
    ASSERT_EQ(dump.status, 0) << dump.error;
    // Counts the sections really compared. Without the minimum at the end, an empty section list
    // would let the test pass with nothing checked.
    int checked = 0;
    for (const SectionInfo& s : objdumpSections(GetParam().tools, image_)) {
        if (!s.alloc || !s.size) {
            continue;
        }
        if (s.contents && s.load) {
            // With -j the flat file holds this one section and starts at its first byte, so it can
            // be compared directly with the loaded bytes at the section's load address.
            std::string path = dir_ + "/section.bin";
            CommandResult r = run(objcopy() + " -O binary -j '" + s.name + "' '" + image_ + "' '" +
                                  path + "' 2>&1");
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(dump.bytes(s.lma, s.size), readFile(path)) << s.name;
            ++checked;
        } else {
            // Zero-filled memory (.bss) is delivered as zeroes at its load address.
            EXPECT_TRUE(covered(dump, s.lma, s.size)) << s.name;
            EXPECT_EQ(dump.bytes(s.lma, s.size), std::string(s.size, '\0')) << s.name;
        }
    }
    EXPECT_GE(checked, 3);
}

TEST_P(ToolchainImage, SectionPathPlacesProgramBitsAtTheirRunAddress) {
    // An ELF section header stores the run address alone; load addresses are in the program
    // headers. With those ignored the expected places are the VMAs, which for the split image
    // differ from the LMAs.
    Dump dump = dumpImage(image_, "-p ELF:ignoreProgramHeader=1");
    ASSERT_EQ(dump.status, 0) << dump.error;
    std::map<std::string, std::string> types = readelfSectionTypes(image_);
    int checked = 0;
    for (const SectionInfo& s : objdumpSections(GetParam().tools, image_)) {
        if (!s.alloc || !s.size) {
            continue;
        }
        // Types other than these two, such as notes, are not compared. A name missing from the map
        // yields an empty type and is passed over as well.
        if (types[s.name] == "NOBITS") {
            EXPECT_TRUE(covered(dump, s.vma, s.size)) << s.name;
            EXPECT_EQ(dump.bytes(s.vma, s.size), std::string(s.size, '\0')) << s.name;
        } else if (types[s.name] == "PROGBITS") {
            std::string path = dir_ + "/section.bin";
            ASSERT_EQ(run(objcopy() + " -O binary -j '" + s.name + "' '" + image_ + "' '" + path + "'").status, 0);
            EXPECT_EQ(dump.bytes(s.vma, s.size), readFile(path)) << s.name;
            ++checked;
        }
    }
    EXPECT_GE(checked, 3);
}

TEST_P(ToolchainImage, EntryKeysAndSymbolsMatchReadelf) {
    Dump dump = dumpImage(image_);
    ASSERT_EQ(dump.status, 0) << dump.error;
    ASSERT_EQ(dump.entries.size(), 1u);
    EXPECT_EQ(dump.entries[0], readelfEntry(image_));
    CommandResult header = run("readelf -h '" + image_ + "'");
    bool is64 = header.output.find("ELF64") != std::string::npos;
    EXPECT_EQ(dump.info["ELF:class"], is64 ? "64" : "32");
    EXPECT_EQ(dump.info["ELF:endianness"], GetParam().littleEndian ? "little" : "big");
    std::vector<Symbol> expected = readelfSymbols(image_);
    std::vector<Symbol> actual;
    // Section symbols are left out here because readelfSymbols leaves them out of the expected
    // list.
    for (const Symbol& s : dump.symbols) {
        if (s.type != 3) {
            actual.push_back(s);
        }
    }
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
    // Two empty lists would compare equal, so a minimum number of symbols is required.
    EXPECT_GE(expected.size(), 4u);
}

TEST_P(ToolchainImage, GzipCompressedImageLoadsAlike) {
    std::string packed = dir_ + "/image.elf.gz";
    // -c leaves the input in place. Plain gzip would replace the image that the other tests of
    // this kind share.
    ASSERT_EQ(run("gzip -c '" + image_ + "' > '" + packed + "'").status, 0);
    Dump plain = dumpImage(image_);
    Dump compressed = dumpImage(packed);
    ASSERT_EQ(compressed.status, 0) << compressed.error;
    EXPECT_EQ(compressed.lines, plain.lines);
    EXPECT_EQ(compressed.span, plain.span);
    EXPECT_EQ(compressed.loaded, plain.loaded);
}

TEST_P(ToolchainImage, TextEncodingsCarryTheSameBytes) {
    uint64_t low = 0;
    std::string expected = flatBinary(low);
    ASSERT_FALSE(expected.empty());
    uint64_t entry = readelfEntry(image_);
    bool is64 = run("readelf -h '" + image_ + "'").output.find("ELF64") != std::string::npos;
    // Applies to objcopy's multi-byte Verilog words, which follow the image. The srec_cat words
    // are big-endian for any image and carry the option themselves.
    const std::string wordOrder =
        GetParam().littleEndian ? "" : "-p Verilog-Hex:bigEndianWords=1";
    struct Encoding {
        std::string label;
        std::string command;  // writes $OUT; $SREC is objcopy's S-Record of the image
        std::string options;  // for image_dump
        bool hasEntry;
        bool paddedToWords;   // the writer pads the data to whole words (with zeroes)
        bool mayBeRefused;    // the writer refuses some layouts (unaligned sections)
    };
    std::vector<Encoding> encodings = {
        {"srec", objcopy() + " -O srec", "", true, false, false},
        {"srec S3", objcopy() + " -O srec --srec-forceS3", "", true, false, false},
        {"ihex", objcopy() + " -O ihex", "", true, false, false},
        {"verilog", objcopy() + " -O verilog", "", false, false, false},
        // Words follow the image's byte order; a section's last word may be short.
        {"verilog 2", objcopy() + " -O verilog --verilog-data-width 2", wordOrder, false, false, false},
        {"verilog 4", objcopy() + " -O verilog --verilog-data-width 4", wordOrder, false, false, false},
        {"verilog 8", objcopy() + " -O verilog --verilog-data-width 8", wordOrder, false, false, true},
        // srec_cat writes every word big-endian and needs whole words.
        {"srec_cat vmem 16", "srec_cat $SREC -fill 0x00 -within $SREC -range-padding 2 -o $OUT -vmem 16",
         "-p Verilog-Hex:bigEndianWords=1", false, true, false},
        {"srec_cat vmem 32", "srec_cat $SREC -fill 0x00 -within $SREC -range-padding 4 -o $OUT -vmem 32",
         "-p Verilog-Hex:bigEndianWords=1", false, true, false},
        {"srec_cat srec", "srec_cat $SREC -o $OUT", "", true, false, false},
        {"srec_cat ihex", "srec_cat $SREC -o $OUT -intel", "", true, false, false},
    };
    // Made once before the loop, as the input of the srec_cat commands.
    const std::string srecFile = convert("srec", ".srec");
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.label);
        std::string path = dir_ + "/encoded.txt";
        std::string command = e.command;
        // A command without $OUT is a bare objcopy call and gets its input and output appended
        // here. The placeholder is then replaced in both forms, with quotes around the path.
        if (command.find("$OUT") == std::string::npos) {
            command += " '" + image_ + "' $OUT";
        }
        command = replaceAll(replaceAll(command, "$OUT", "'" + path + "'"), "$SREC",
                             "'" + srecFile + "'");
        CommandResult made = run(command + " 2>&1");
        // Skipping takes all three conditions: a failure, an encoding that may be refused, and the
        // expected message. Any other failure reaches the assertion below.
        if (made.status != 0 && e.mayBeRefused &&
            made.output.find("invalid operation") != std::string::npos) {
            continue;  // the writer refuses sections that do not start on a word
        }
        ASSERT_EQ(made.status, 0) << command << "\n" << made.output;
        for (bool gz : {false, true}) {
            std::string input = path;
            if (gz) {
                input = path + ".gz";
                ASSERT_EQ(run("gzip -c '" + path + "' > '" + input + "'").status, 0);
            }
            Dump dump = dumpImage(input, e.options);
            SCOPED_TRACE(gz ? "gz" : "plain");
            ASSERT_EQ(dump.status, 0) << dump.error;
            // The MIPS verilog writer sign-extends 32-bit addresses; compare them as 32 bits.
            uint64_t loadedLow = is64 ? dump.low : dump.low & 0xFFFFFFFFu;
            EXPECT_EQ(loadedLow, low);
            std::string loaded = dump.flat();
            // Data of 10 bytes padded to 4-byte words loads as 12. The 2 extra bytes must be zero
            // and are cut off before the comparison; a load that is too short is left as it is and
            // fails there.
            if (e.paddedToWords && loaded.size() > expected.size()) {
                EXPECT_EQ(loaded.substr(expected.size()), std::string(loaded.size() - expected.size(), '\0'));
                loaded.resize(expected.size());
            }
            // The strings are compared inside EXPECT_TRUE so that a mismatch prints two sizes and
            // not two whole binaries.
            EXPECT_TRUE(loaded == expected) << "loaded " << loaded.size() << " bytes, expected "
                                            << expected.size();
            if (e.hasEntry) {
                ASSERT_EQ(dump.entries.size(), 1u);
                EXPECT_EQ(dump.entries[0], entry);
            } else {
                EXPECT_TRUE(dump.entries.empty());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ToolchainImage, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<ImageKind>& info) {
                             // GoogleTest allows letters, digits and underscores in a test name,
                             // so the names in kImages have to keep to these.
                             return std::string(info.param.name);
                         });

// Load and run addresses differ: the address choice decides where the data segment lands.
TEST(ToolchainImageAddresses, VirtualAddressParameterMovesTheDataSegment) {
    std::string dir = makeScratchDir();
    std::string image = dir + "/split.elf";
    CommandResult r = run("mips-linux-gnu-as -EB '" + dataPath("portable.s") + "' -o '" + image +
                          ".o' && mips-linux-gnu-ld -T '" + dataPath("split_lma.ld") + "' '" +
                          image + ".o' -o '" + image + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string table("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    struct Case {
        const char* parameter;
        uint64_t dataAddress;
    } cases[] = {{"", 0x3000}, {"-p ELF:useVirtualAddresses=0", 0x3000},
                 {"-p ELF:useVirtualAddresses=1", 0x20000000},
                 {"-p ELF:useVirtualAddresses=3", 0x20000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        // Only the segments matter here: with virtual addresses the span runs from 0x1000 to
        // past 0x20000000, which is not worth writing out as a flat file.
        Dump dump = dumpImage(image, c.parameter, false);
        ASSERT_EQ(dump.status, 0) << dump.error;
        bool found = false;
        // The segment has to start exactly at the address; one that merely contains it does not
        // count.
        for (const auto& [start, length] : dump.segments) {
            found = found || start == c.dataAddress;
        }
        EXPECT_TRUE(found);
    }
    removeDir(dir);
}

}  // namespace
