// The register banks of the trusted base through their bus ports and debug adapters: root key
// storage with keys in both text forms and each malformed one's fatal text, the non-volatile
// counter's rising rule and secure-only access, and the random number generator's words against
// std::mt19937 with the same seed, in draw order and across resets.
#include "device_test_support.h"

#include "peripherals/security/key_text.h"
#include "peripherals/security/non_volatile_counter.h"
#include "peripherals/security/random_number_generator.h"
#include "peripherals/security/root_key_storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

using namespace devicetest;
using RootKeyStorage_NS::RootKeyStorage;
using NonVolatileCounter_NS::NonVolatileCounter;
using RandomNumberGenerator_NS::RandomNumberGenerator;

// A bank, its message log and a master on its bus port; init has run.
template <typename Bank>
struct Rig
{
    // The members are built in this order, because log binds to bank and bus to bank.pvbus_s.
    // Moving bank below either of them would hand out a reference to an object not yet
    // constructed.
    Bank bank;
    MessageLog log;
    BusMaster bus;
    explicit Rig(mn::Params params = mn::Params(), const std::string& name = "top:bank", bool init = true)
        : bank(name, context(), params), log(bank), bus(bank.pvbus_s, name + "_m")
    {
        // This runs in the constructor body, after log is bound, so the messages of key loading
        // and parameter checks during init are recorded. Passing init = false lets a test look at
        // a bank that has not been initialised.
        if (init)
            bank.controlPort().init();
    }
    uint64_t read(uint64_t a, unsigned bytes = 4, bool nonSecure = false)
    {
        // The check below does not end the test, so v starts at 0 to give the caller a defined
        // value if the access is refused. Tests that expect a refusal call bus directly instead of
        // going through this helper.
        uint64_t v = 0;
        EXPECT_EQ(bus.read(a, bytes, v, nonSecure), pv::Tx_Result::OK) << std::hex << a;
        return v;
    }
    void write(uint64_t a, uint32_t v) { EXPECT_EQ(bus.write(a, 4, v), pv::Tx_Result::OK); }
    // The debug adapter's register list: names at offsets, in order.
    std::vector<std::string> registerList()
    {
        // registerName takes a position in the table, not an offset: position 8 is HU_KEY_0, which
        // sits at offset 0x20. The debug read and write hooks, in contrast, are given offsets.
        std::vector<std::string> names;
        for (size_t i = 0; i < bank.zumo().getNumRegisters(); ++i)
            names.push_back(bank.zumo().registerName(static_cast<uint32_t>(i)));
        return names;
    }
};

// ---------------------------------------------------------------- root key storage

const char kPublicWords[] = "00112233 44556677 8899aabb ccddeeff 01234567 89ABCDEF fedcba98 76543210";

TEST(RootKeyStorage, KeysInBothTextFormsReachTheirRegisters)
{
    // The same 256-bit value as kPublicWords, least significant byte first. The last word,
    // 76543210, therefore opens the stream as 10 32 54 76, and the first word, 00112233, closes it
    // as 33 22 11 00.
    const std::string publicStream = "1032547698badcfeefcdab8967452301ffeeddccbbaa99887766554433221100";
    struct Case
    {
        const char* what;
        mn::Params params;
    } cases[] = {
        {"words", {{"public_key", kPublicWords}}},
        {"byte stream", {{"public_key_hex", publicStream}}},
        {"the byte stream wins over malformed words", {{"public_key", "nonsense"}, {"public_key_hex", publicStream}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig<RootKeyStorage> r(c.params, "top:rks" + std::to_string(n++));
        // Register 0 holds the last word of the text and register 7 the first, so the list runs
        // backwards against kPublicWords.
        const uint32_t expected[8] = {0x76543210, 0xfedcba98, 0x89ABCDEF, 0x01234567,
                                      0xccddeeff, 0x8899aabb, 0x44556677, 0x00112233};
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(r.read(4 * k), expected[k]) << k;
        EXPECT_EQ(r.read(0x01, 1), 0x32u); // bits 15:8 of WL_PUB_KEY_HASH_0
        // Offset 0x1E is the upper half of the register at 0x1C, whose value 0x00112233 gives
        // 0x0011.
        EXPECT_EQ(r.read(0x1E, 2), 0x0011u);
        // For the third case this shows that the malformed words are not even reported when a byte
        // stream is given; alone, such a text is fatal.
        EXPECT_TRUE(r.log.texts(Fatal).empty());
    }
    // 128-bit keys: the first word written is the most significant, at the highest offset.
    Rig<RootKeyStorage> r({{"hw_unique_key", "DEADBEEF 00000001 00000002 CAFEF00D"},
                           {"private_key_hex", "0100000002000000030000000400000005000000060000000700000008000000"},
                           {"ss_key", "11111111 22222222 33333333 44444444"},
                           {"diagnostics", "1"}},
                          "top:rks_all");
    EXPECT_EQ(r.read(0x20), 0xCAFEF00Du);
    EXPECT_EQ(r.read(0x2C), 0xDEADBEEFu);
    EXPECT_EQ(r.read(0x22, 2), 0xCAFEu); // bits 31:16 of HU_KEY_0
    // The private key is given as a byte stream, so its first eight digits, 01000000, are the
    // value 1 for the lowest register at 0x44, and the last group gives 8 at 0x60.
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(r.read(0x44 + 4 * k), k + 1);
    EXPECT_EQ(r.read(0x30), 0x44444444u);
    EXPECT_EQ(r.read(0x3C), 0x11111111u);
    // Each key is named when loaded; its value never appears.
    EXPECT_EQ(r.log.texts(Info), std::vector<std::string>({"rks_all: Public Key loaded",
                                                           "rks_all: Hardware Unique Key loaded",
                                                           "rks_all: Private Endorsement Key loaded",
                                                           "rks_all: Secret Symmetric Key loaded"}));
    // This looks through messages of all levels, not just the informational ones, for the first
    // word of the hardware key.
    for (const std::string& t : r.log.all())
        EXPECT_EQ(t.find("DEADBEEF"), std::string::npos);
}

TEST(RootKeyStorage, EachMalformedKeyTextIsFatal)
{
    // Eight correct words on their own. The private_key case adds one trailing space, which is
    // enough to make the text malformed.
    const std::string zeros8 = "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000";
    struct Case
    {
        const char* parameter;
        // Several texts have the right total length and still must fail: a tab as separator,
        // 0x000000 as an eight-character word, nine digits followed by seven, and two spaces
        // followed by seven digits. A parser that checked only the length would take them. In the
        // stream cases, 63 and 65 digits miss the required 64 by one, while z, -1 and 0x put a
        // non-digit into a text of the correct length.
        std::string text;
        // The expected message without the instance name, which the loop puts in front.
        const char* fatal;
    } cases[] = {
        {"public_key", "00000000\t00000000 00000000 00000000 00000000 00000000 00000000 00000000",
         ": public_key must be 32-bit std::hex words, separated by spaces\n"},
        {"public_key", "0000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000",
         ": public_key must be 32-bit std::hex words, separated by spaces\n"},
        {"public_key", "0x000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000",
         ": public_key must be 32-bit std::hex words, separated by spaces\n"},
        {"public_key", "000000000 0000000 00000000 00000000 00000000 00000000 00000000 00000000",
         ": public_key must be 32-bit std::hex words, separated by spaces\n"},
        {"public_key", "00000000  0000000 00000000 00000000 00000000 00000000 00000000 00000000",
         ": public_key must be 32-bit std::hex words, separated by spaces\n"},
        {"public_key", "", ": public_key must be 32-bit std::hex words, separated by spaces\n"},
        {"hw_unique_key", "00000000 00000000 00000000 0000000g",
         ": hw_unique_key must be 4 32-bit std::hex words, separated by spaces\n"},
        {"private_key", zeros8 + " ", ": private_key must be 8 32-bit std::hex words, separated by spaces\n"},
        {"ss_key", "00000000 00000000 00000000", ": ss_key must be 4 32-bit std::hex words, separated by spaces\n"},
        {"public_key_hex", std::string(63, '0'), ": public_key_hex must be a little endian std::hex byte stream\n"},
        {"public_key_hex", std::string(65, '0'), ": public_key_hex must be a little endian std::hex byte stream\n"},
        {"hw_unique_key_hex", std::string(31, '0') + "z",
         ": hw_unique_key_hex must be a little endian std::hex byte stream\n"},
        {"private_key_hex", std::string(62, '0') + "-1",
         ": private_key_hex must be a little endian std::hex byte stream\n"},
        {"ss_key_hex", "0x" + std::string(30, '0'), ": ss_key_hex must be a little endian std::hex byte stream\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "top:bad" + std::to_string(n++);
        Rig<RootKeyStorage> r({{c.parameter, c.text}}, name);
        // Messages carry the name without its "top:" prefix, hence substr(4). Comparing the whole
        // list also checks that one malformed key gives exactly one fatal message.
        EXPECT_EQ(r.log.texts(Fatal), std::vector<std::string>({name.substr(4) + c.fatal})) << c.parameter << " '"
                                                                                          << c.text << "'";
    }
    // A malformed secret symmetric key is not looked at in version r0.
    Rig<RootKeyStorage> r0({{"version", "r0"}, {"ss_key", "bad"}}, "top:r0bad");
    EXPECT_TRUE(r0.log.texts(Fatal).empty());
}

TEST(RootKeyStorage, AccessRulesIdentificationAndIgnoredWrites)
{
    Rig<RootKeyStorage> r({{"public_key", kPublicWords}}, "top:rks");
    uint64_t v = 0;
    // Reads must be aligned to their size and at most 4 bytes wide, so two bytes at offset 1 and
    // eight bytes at offset 0 both abort.
    EXPECT_EQ(r.bus.read(0x01, 2, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.bus.read(0x00, 8, v), pv::Tx_Result::ABORT);
    // Narrow reads are allowed but narrow writes are not: one or two bytes abort even at an
    // aligned offset.
    EXPECT_EQ(r.bus.write(0x00, 1, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.bus.write(0x00, 2, 1), pv::Tx_Result::ABORT);
    // Refused accesses leave no message, unlike the full-width write below, which succeeds on the
    // bus, is reported and changes nothing.
    EXPECT_TRUE(r.log.all().empty());
    r.write(0x00, 0x1234);
    EXPECT_EQ(r.log.texts(Warning), std::vector<std::string>({"rks: write of 0x1234 to 0x0 ignored\n"}));
    EXPECT_EQ(r.read(0x00), 0x76543210u);
    r.log.clear();
    // 0x40 is the gap between the last word of the symmetric key at 0x3C and END_KEY_0 at 0x44;
    // 0x64 is the first offset after END_KEY_7.
    EXPECT_EQ(r.read(0x40), 0u);
    EXPECT_EQ(r.read(0x64), 0u);
    EXPECT_EQ(r.read(0xFCC), 0u);
    EXPECT_EQ(r.log.texts(Warning), std::vector<std::string>({"There is no register at offset Ox40",
                                                              "There is no register at offset Ox64",
                                                              "There is no register at offset Oxfcc"}));
    r.log.clear();
    // Offset and value pairs of the identification words. They read without any report, while
    // 0xFCC, just below the first of them, is reported as having no register.
    const uint32_t ids[][2] = {{0xFD0, 0x04}, {0xFE0, 0xA8}, {0xFE4, 0xB0}, {0xFE8, 0x0B}, {0xFEC, 0x00},
                               {0xFF0, 0x0D}, {0xFF4, 0xF0}, {0xFF8, 0x05}, {0xFFC, 0xB1}};
    for (const auto& id : ids)
        EXPECT_EQ(r.read(id[0]), id[1]);
    EXPECT_TRUE(r.log.all().empty());
    // With every parameter at its default, every key register reads 0.
    Rig<RootKeyStorage> d(mn::Params(), "top:rks_default");
    // 0x00 to 0x60 in steps of 4 is 25 offsets; leaving out the gap at 0x40 gives the 24 registers
    // of the table.
    for (uint32_t o = 0; o < 0x64; o += 4)
        if (o != 0x40) {
            EXPECT_EQ(d.read(o), 0u) << o;
        }
}

TEST(RootKeyStorage, VersionsAndTheSecretSymmetricKey)
{
    Rig<RootKeyStorage> r0({{"version", "r0"}, {"ss_key", "11111111 22222222 33333333 44444444"}}, "top:rks");
    EXPECT_FALSE(r0.bank.isR1());
    EXPECT_EQ(r0.log.texts(Warning),
              std::vector<std::string>({"rks: parameters 'ss_key' and 'ss_key_hex' ignored as model version is r0."}));
    r0.log.clear();
    // The key text was well formed, yet version r0 reads 0 here: the parameter is ignored with a
    // warning at init, and each read of this range is reported.
    EXPECT_EQ(r0.read(0x30), 0u);
    EXPECT_EQ(r0.log.all(), std::vector<std::string>({"rks: read from invalid address 0x030: RAZ ",
                                                      "rks: Read Register Ox30 = 0"}));
    EXPECT_EQ(r0.log.texts(Debug).size(), 1u);
    // The table does not depend on the version; a debug read gives the same reports.
    EXPECT_EQ(r0.registerList().size(), 24u);
    r0.log.clear();
    // The buffer starts as ones so that the zeros found afterwards must have been written by the
    // hook.
    uint8_t bytes[4] = {1, 1, 1, 1};
    EXPECT_EQ(r0.bank.zumo().readRegisterHook(0x34, bytes, true), 0u);
    EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);
    EXPECT_EQ(r0.log.all().size(), 2u);

    // Version names are case-sensitive: R1 is as invalid as r2. Both fall back to r1, so the
    // symmetric key is loaded and readable.
    for (const char* version : {"R1", "r2"}) {
        Rig<RootKeyStorage> r({{"version", version}, {"ss_key", "11111111 22222222 33333333 44444444"}},
                              std::string("top:") + version);
        EXPECT_TRUE(r.bank.isR1());
        EXPECT_EQ(r.log.texts(Warning),
                  std::vector<std::string>({std::string(version) +
                                            ": parameter 'version' has not been initialised to a valid argument. "
                                            "Valid version arguments include r0 and r1. Version " +
                                            version + " supplied. Will default to r1."}));
        EXPECT_EQ(r.read(0x30), 0x44444444u);
    }
}

TEST(RegisterBankDebugAdapters, ListTheTablesAndReachTheOwners)
{
    Rig<RootKeyStorage> before(mn::Params(), "top:pre", false);
    // The adapter has no registers until init has run, so a debugger that asks earlier sees an
    // empty list.
    EXPECT_EQ(before.bank.zumo().getNumRegisters(), 0u);
    before.bank.controlPort().init();
    const std::vector<std::string> names = before.registerList();
    ASSERT_EQ(names.size(), 24u);
    EXPECT_EQ(names.front(), "WL_PUB_KEY_HASH_0");
    EXPECT_EQ(names[8], "HU_KEY_0");
    EXPECT_EQ(names[12], "SSK_KEY_0");
    EXPECT_EQ(names.back(), "END_KEY_7");
    // A copy of the bank's table. Lookups here use at and count, which add nothing; square
    // brackets would insert a default record at a missing offset such as 0x40.
    const reg_ns::register_table_t<uint32_t> table = before.bank.getRegisterMap();
    // Offset 0x1C is the eighth word, which covers bits 7 * 32 = 224 up to 255.
    EXPECT_EQ(table.at(0x1C).description, "Trusted Public Key bits 255:224");
    EXPECT_EQ(table.at(0x44).name, "END_KEY_0");
    EXPECT_EQ(table.count(0x40), 0u);

    Rig<RootKeyStorage> r({{"hw_unique_key", "DEADBEEF 00000001 00000002 CAFEF00D"}}, "top:dbg");
    uint8_t bytes[4] = {};
    EXPECT_EQ(r.bank.zumo().readRegisterHook(0x28, bytes, true), 0u);
    // The hook delivers the least significant byte first. Register 0x28 holds 1, the third word of
    // the text, so the buffer is 1, 0, 0, 0, and writing it back below is reported as a write of
    // 0x1.
    EXPECT_EQ(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24,
              r.read(0x28));
    EXPECT_EQ(r.bank.zumo().writeRegisterHook(0x28, bytes, true), 0u);
    EXPECT_EQ(r.log.texts(Warning), std::vector<std::string>({"dbg: write of 0x1 to 0x28 ignored\n"}));

    Rig<NonVolatileCounter> c({{"version", "r1"}}, "top:nvc");
    EXPECT_EQ(c.registerList(), std::vector<std::string>({"WL_FW_CNT", "NON_WL_FW_CNT"}));
    uint8_t seven[4] = {7, 0, 0, 0};
    // Unlike the key registers, a counter takes the debug write: the value reaches the bank and
    // shows up on the bus.
    c.bank.zumo().writeRegisterHook(0x0, seven, true);
    EXPECT_EQ(c.read(0x0), 7u);
    Rig<RandomNumberGenerator> g({{"seed", "1"}}, "top:rng");
    EXPECT_EQ(g.registerList(), std::vector<std::string>({"OUTPUT_0", "OUTPUT_1", "OUTPUT_2", "OUTPUT_3", "STATUS",
                                                          "INTMASK", "OSC_TIME", "CONTROL"}));
}

TEST(KeyText, FormsAgreeOnEveryBit)
{
    // A fixed seed gives the same keys on each run, so a failing round can be repeated.
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        // Even rounds test 128-bit keys of four words, odd rounds 256-bit keys of eight.
        const unsigned bits = round % 2 ? 256 : 128;
        std::vector<uint32_t> key(bits / 32);
        for (uint32_t& w : key)
            w = rng();
        std::string words, stream;
        for (size_t i = 0; i < key.size(); ++i) {
            char w[16];
            // Every third round writes capital digits. As key size alternates by two and case by
            // three, both sizes meet both cases: round 0 is 128 bits in capitals, round 3 is 256
            // bits in capitals.
            std::snprintf(w, sizeof w, round % 3 ? "%08x" : "%08X", key[i]);
            // The space goes before each word but the first, since a trailing space makes the text
            // malformed.
            words += (i ? " " : "") + std::string(w);
        }
        // Bytes least significant first: from the last word to the first.
        for (size_t i = key.size(); i-- > 0;)
            for (int b = 0; b < 4; ++b) {
                char x[4];
                // A word 0x76543210 adds "10325476" to the stream.
                std::snprintf(x, sizeof x, "%02x", (key[i] >> (8 * b)) & 0xFF);
                stream += x;
            }
        std::vector<uint32_t> a, b;
        ASSERT_TRUE(RootKeyStorage_NS::parseKeyWords(words, bits, a)) << words;
        ASSERT_TRUE(RootKeyStorage_NS::parseKeyByteStream(stream, bits, b)) << stream;
        // Both parsers return the words in text order, most significant first. The stream parser
        // therefore has to reverse its input, and the bank places element 0 at the highest offset.
        EXPECT_EQ(a, key);
        EXPECT_EQ(b, key);
    }
}

// ---------------------------------------------------------------- non-volatile counter

TEST(NonVolatileCounter, CountersOnlyRiseInVersionR1UpToTheirCeilings)
{
    struct Step
    {
        // A value written at an offset and the value read back from there afterwards.
        uint32_t offset, write, expected;
    };
    struct Case
    {
        mn::Params params;
        // In the first case the counter at 0x0 starts at 5: 3 is lower and ignored, 7 is taken,
        // and 40 is cut to the ceiling of 32. The counter at 0x4 cuts 300 to 224 and then ignores
        // 100. In the second case 201 exceeds the start value of 200, so the ceiling applies and
        // the counter drops to 32.
        std::vector<Step> steps;
    } cases[] = {
        {{{"version", "r1"}, {"rst_wl_fw_cnt", "5"}, {"rst_non_wl_fw_cnt", "10"}},
         {{0x0, 3, 5}, {0x0, 7, 7}, {0x0, 40, 32}, {0x4, 300, 224}, {0x4, 100, 224}, {0x8, 1, 0}}},
        // A reset value above the ceiling: a write below it changes nothing, one above it gives
        // the ceiling.
        {{{"version", "r1"}, {"rst_wl_fw_cnt", "200"}}, {{0x0, 100, 200}, {0x0, 201, 32}, {0x0, 33, 32}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        Rig<NonVolatileCounter> r(c.params, "top:nvc" + std::to_string(n++));
        for (const Step& s : c.steps) {
            r.write(s.offset, s.write);
            // 0x8 is past the two counters. That step only checks that the write succeeds on the
            // bus and, in version r1, gives no warning; its expected value is not used.
            if (s.offset != 0x8) {
                EXPECT_EQ(r.read(s.offset), s.expected) << s.write;
            }
        }
        EXPECT_TRUE(r.log.texts(Warning).empty());
        // The counters keep their values across resets.
        const uint64_t before = r.read(0x0);
        r.bank.controlPort().reset(0);
        // In the first case this is 32 again and not the configured reset value of 5.
        EXPECT_EQ(r.read(0x0), before);
    }
}

TEST(NonVolatileCounter, VersionR0IgnoresWritesAndSecureRefusesNonSecureAccesses)
{
    // No version is given, and the counter behaves as r0: writes succeed on the bus but are
    // dropped with a warning.
    Rig<NonVolatileCounter> r({{"rst_wl_fw_cnt", "3"}}, "top:nvc");
    EXPECT_EQ(r.read(0x0), 3u);
    EXPECT_EQ(r.read(0xFE0), 0xA9u);
    EXPECT_EQ(r.read(0x2, 2), 0u);
    r.write(0x0, 9);
    r.write(0x100, 9);
    EXPECT_EQ(r.read(0x0), 3u);
    EXPECT_EQ(r.log.texts(Warning), std::vector<std::string>({"nvc: write of 0x9 to 0x0 ignored\n",
                                                              "nvc: write of 0x9 to 0x100 ignored\n"}));
    uint64_t v = 0;
    // The last argument marks the access as non-secure. With the secure parameter left at its
    // default such reads and writes abort, while the same secure read above succeeds.
    EXPECT_EQ(r.bus.read(0x0, 4, v, true), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.bus.write(0x0, 4, 1, true), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.bus.read(0x1, 2, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.bus.read(0x0, 8, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.bus.write(0x0, 2, 1), pv::Tx_Result::ABORT);
    r.log.clear();
    EXPECT_EQ(r.read(0x8), 0u);
    EXPECT_EQ(r.read(0xFEC), 0u);
    // Only 0x8 is reported. 0xFEC also reads 0, but as an identification word, without a message.
    EXPECT_EQ(r.log.texts(Info), std::vector<std::string>({"nvc: read from invalid address 0x008: RAZ \n"}));

    Rig<NonVolatileCounter> ns({{"secure", "0"}, {"version", "R1"}, {"rst_non_wl_fw_cnt", "0x12340000"}},
                               "top:nvc");
    EXPECT_EQ(ns.log.texts(Warning),
              std::vector<std::string>({"nvc: parameter 'version' has not been initialised to a valid argument. Valid "
                                        "version arguments include r0 and r1. Version R1 supplied. Will default to "
                                        "r0.\n"}));
    // An invalid version falls back to r0 here, whereas the root key storage falls back to r1.
    EXPECT_FALSE(ns.bank.isR1());
    // With secure set to 0 a non-secure read succeeds. Offset 0x6 is the upper half of the second
    // counter, and its reset value 0x12340000 was loaded uncut although it lies above the ceiling
    // of 224.
    EXPECT_EQ(ns.read(0x6, 2, true), 0x1234u);
}

// ---------------------------------------------------------------- random number generator

uint32_t CONTROL = 0x1C, STATUS = 0x10, INTMASK = 0x14, OSC_TIME = 0x18;

TEST(RandomNumberGenerator, EachGenerationIsTheNextFourWordsOfMt19937)
{
    for (uint32_t seed : {1u, 5489u, 0xFFFFFFFFu}) {
        Rig<RandomNumberGenerator> r({{"seed", std::to_string(seed)}}, "top:rng" + std::to_string(seed));
        // A reset before the first generation must not consume words, or the comparison would be
        // off from the start.
        r.bank.controlPort().reset(0);
        std::mt19937 oracle(seed);
        for (int round = 0; round < 200; ++round) {
            r.write(CONTROL, 1);
            // The order of the reads matters: register i must hold the i-th word of the
            // generation. The loop stops at the first mismatch, because each later word would be
            // compared with a sequence already out of step.
            for (uint32_t i = 0; i < 4; ++i)
                ASSERT_EQ(r.read(4 * i), oracle()) << "seed " << seed << " round " << round << " word " << i;
            EXPECT_EQ(r.read(STATUS), 1u);
            EXPECT_EQ(r.read(CONTROL), 0u);
            // Resets zero the registers and do not reseed: the sequence goes on.
            if (round % 50 == 49) {
                // Happens after rounds 49, 99, 149 and 199. The oracle is left alone, so the next
                // round checks that the generator continues where it was.
                r.bank.controlPort().reset(0);
                EXPECT_EQ(r.read(0x0) | r.read(STATUS), 0u);
            }
        }
        EXPECT_EQ(r.bank.seedInUse(), seed);
    }
    // Seed 0: the host's time of day; two generators seeded in different seconds differ.
    Rig<RandomNumberGenerator> t({{"seed", "0"}}, "top:rng_time");
    const int64_t now = mn::secondsSinceEpoch();
    // The seed is the low 32 bits of the seconds count. The clock is read again after
    // construction, so up to two seconds of difference are allowed, and 64-bit signed arithmetic
    // keeps a negative difference meaningful.
    EXPECT_LE(std::llabs(int64_t(t.bank.seedInUse()) - (now & 0xFFFFFFFF)), 2);
    t.write(CONTROL, 1);
    // Seeded with the value the bank reports and not with now, which may already be a second
    // later.
    std::mt19937 oracle(t.bank.seedInUse());
    EXPECT_EQ(t.read(0x0), oracle());
}

TEST(RandomNumberGenerator, StatusMaskAndInterrupt)
{
    Rig<RandomNumberGenerator> r({{"seed", "3"}}, "top:rng");
    SignalProbe irq;
    r.bank.RNG_intr.connect(&irq.port);
    // Without INTMASK the line is never driven by the writes.
    r.write(CONTROL, 1);
    r.write(STATUS, 1);
    EXPECT_TRUE(irq.edges.empty());
    // Writing 1 to STATUS clears the output words along with the status bit. The values are
    // combined with OR so that one check covers both being 0.
    EXPECT_EQ(r.read(0x0) | r.read(STATUS), 0u);
    r.write(INTMASK, 0xFFFFFFFF);
    // Only bit 0 of the mask is kept.
    EXPECT_EQ(r.read(INTMASK), 1u);
    r.write(CONTROL, 1);
    EXPECT_TRUE(irq.asserted());
    r.write(STATUS, 1);
    EXPECT_FALSE(irq.asserted());
    EXPECT_EQ(r.read(0xC), 0u);
    // CONTROL 2 clears without drawing; 3 draws and clears, leaving a pulse.
    r.write(CONTROL, 1);
    const uint32_t drawn = static_cast<uint32_t>(r.read(0x0));
    std::mt19937 oracle(3);
    // Two earlier generations took four words each, so the third one begins at the ninth word.
    for (int i = 0; i < 8; ++i)
        oracle();
    EXPECT_EQ(drawn, oracle());
    r.write(CONTROL, 2);
    EXPECT_EQ(r.read(0x0) | r.read(STATUS), 0u);
    irq.edges.clear();
    r.write(CONTROL, 3);
    ASSERT_EQ(irq.edges.size(), 2u);
    EXPECT_EQ(irq.edges[0].state, mn::Signal::Set);
    EXPECT_EQ(irq.edges[1].state, mn::Signal::Clear);
    // Nine oracle words are used by now. Skipping seven more makes sixteen, the end of the fourth
    // generation; the CONTROL write of 2 drew nothing and is not counted.
    for (int i = 0; i < 3 + 4; ++i) // the rest of the last generation, then the pulse's four words
        oracle();
    r.write(CONTROL, 1);
    EXPECT_EQ(r.read(0x0), oracle());
    // A reset deasserts the line even with INTMASK clear.
    r.write(INTMASK, 0);
    // Drops any edge recorded up to the mask write, so the single edge checked below belongs to
    // the reset.
    irq.edges.clear();
    r.bank.controlPort().reset(0);
    ASSERT_EQ(irq.edges.size(), 1u);
    EXPECT_EQ(irq.edges[0].state, mn::Signal::Clear);
}

TEST(RandomNumberGenerator, RegistersReservedAddressesAndReports)
{
    Rig<RandomNumberGenerator> r({{"seed", "1"}, {"diagnostics", "4"}}, "top:rng");
    r.write(OSC_TIME, 0xABCDEF);
    EXPECT_EQ(r.read(OSC_TIME), 0xABCDEFu);
    r.log.clear();
    r.write(0x0, 5);
    // The write succeeds on the bus and is reported twice, once as an access and once as a
    // reserved address, and the output register stays 0.
    EXPECT_EQ(r.log.all(), std::vector<std::string>({"rng: write of 0x5 to address 0x0\n",
                                                     "rng: Write access error: Reserved address 0x00000000\n"}));
    EXPECT_EQ(r.read(0x0), 0u);
    r.log.clear();
    // 0x20 is the first offset after CONTROL at 0x1C.
    EXPECT_EQ(r.read(0x20), 0u);
    EXPECT_EQ(r.log.all(), std::vector<std::string>({"rng: read from 0x20\n",
                                                     "rng: Read access error: Reserved address0x00000020\n",
                                                     "rng: Read Register Ox20 = 0\n"}));
    r.log.clear();
    EXPECT_EQ(r.read(0xFE8), 0x2Bu);
    EXPECT_EQ(r.log.all(), std::vector<std::string>({"rng: read from 0xfe8\n"}));
    uint64_t v = 0;
    r.write(CONTROL, 1);
    // STATUS is 1 after the draw, so its upper half at 0x12 reads 0 and its lower half at 0x10
    // reads 1. Half-word reads work, while writes narrower than 4 bytes abort below.
    EXPECT_EQ(r.bus.read(0x12, 2, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(r.bus.read(0x10, 2, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(r.bus.write(CONTROL, 2, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.bus.write(CONTROL, 1, 1), pv::Tx_Result::ABORT);
    // Every read of the frame reports at debug level, whatever the diagnostics level.
    Rig<RandomNumberGenerator> q({{"seed", "1"}}, "top:rngq");
    q.read(STATUS);
    EXPECT_EQ(q.log.all(), std::vector<std::string>({"rngq: Read Register Ox10 = 0\n"}));
}

TEST(RandomNumberGenerator, DeterminismChecksReportAZeroSeed)
{
    struct Case
    {
        const char* variable;
        const char* seed;
        // The report needs both a variable that switches the checks on, such as Yes or 1, and a
        // seed of 0. Here 0 and maybe leave them off.
        bool reported;
    } cases[] = {{"Yes", "0", true}, {"1", "0", true}, {"Yes", "5", false}, {"0", "0", false}, {"maybe", "0", false}};
    // Called before the loop, outside the captures, so nothing this call prints can end up in a
    // compared text.
    context();
    for (const Case& c : cases) {
        setenv("KELTRA_DETERMINISM_CHECKS", c.variable, 1);
        testing::internal::CaptureStdout();
        // No init follows, so the warning has to come from the constructor itself; the variable
        // must therefore be set beforehand. The message writes the name with a dot, top.rng.
        RandomNumberGenerator g("top:rng", context(), {{"seed", c.seed}});
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.reported ? "WARNING: Non-deterministic option (top.rng.seed=0)\n" : "")
            << c.variable << " " << c.seed;
    }
    // The environment belongs to the whole process, and a value left behind would add warnings to
    // tests that run later.
    unsetenv("KELTRA_DETERMINISM_CHECKS");
}

} // namespace
