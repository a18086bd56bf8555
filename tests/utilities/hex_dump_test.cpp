#include "framework/text/formatted_text.h"
#include "framework/text/hex_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

// od prints exactly this layout when the prefix is empty.
TEST(HexDump, MatchesOd) {
    char path[] = "/tmp/hexdump_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::mt19937 rng(7);
    for (size_t size : {1u, 15u, 16u, 17u, 31u, 32u, 100u, 257u}) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
        std::ostringstream os;
        mn::hexDump(os, bytes.data(), bytes.size(), "", false, true);
        EXPECT_EQ(os.str(), run(std::string("od -An -v -tx1 -w16 ") + path)) << size;
    }
    unlink(path);
}

TEST(HexDump, PrefixReverseAndStreamState) {
    unsigned char bytes[17];
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(i);
    std::ostringstream os;
    mn::hexDump(os, bytes, 17, "> ");
    EXPECT_EQ(os.str(), " 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n>  10");

    const unsigned char two[] = {0xAB, 0x01};
    std::ostringstream r;
    r << std::setfill('*') << mn::HexDump{two, 2, true, false} << ' ' << std::setw(4) << 42;
    EXPECT_EQ(r.str(), " 01 ab **42");
    std::ostringstream upper;
    upper << std::uppercase << mn::HexDump{two, 2};
    EXPECT_EQ(upper.str(), " AB 01");
    std::ostringstream empty;
    mn::hexDump(empty, nullptr, 0, "x", false, true);
    EXPECT_EQ(empty.str(), "\n");
}

TEST(FormattedText, InlineUpTo253CharactersElseHeap) {
    for (size_t len : {0u, 1u, 253u, 254u, 255u, 256u, 1000u, 100000u}) {
        std::string s(len, 'x');
        if (len) s[len - 1] = 'E';
        mn::FormattedText t("%s", s.c_str());
        EXPECT_EQ(std::string(t.c_str()), s) << len;
        EXPECT_EQ(t.isInline(), len <= 253) << len;
    }
    mn::FormattedText numbers("%d-%s-%.2f", 42, "a", 1.5);
    EXPECT_STREQ(numbers.c_str(), "42-a-1.50");
}
