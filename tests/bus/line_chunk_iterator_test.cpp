// Splitting one access into chunk-aligned pieces: the pieces handed out (address, beats, data and
// response positions), the refusals of exclusive and misaligned crossings, and the restored access.
#include "bus/line_chunk_iterator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One step of the walk as the test records it. The offsets count from the start of the data and
// response buffers, so the table can hold plain numbers although the buffers are made anew for
// each case.
struct Piece
{
    uint64_t address;
    uint32_t beats;
    ptrdiff_t dataOffset;
    ptrdiff_t responseOffset;
    bool operator==(const Piece& o) const
    {
        return address == o.address && beats == o.beats && dataOffset == o.dataOffset &&
               responseOffset == o.responseOffset;
    }
};

struct Case
{
    const char* what;
    uint32_t chunk;
    uint64_t address;
    // Signed, because one row passes -1 for beats without a size; that access is expected back
    // whole at an address where 8-byte beats are refused.
    int32_t log2;
    uint32_t beats;
    bool exclusive;
    std::vector<Piece> pieces;
    uint8_t refusal; // 0: pieces handed out; else every response byte
};

} // namespace

TEST(LineChunkIterator, PiecesAndRefusals)
{
    // In the 16-byte row one beat fits between 0x1030 and 0x1040, so the other three start at data
    // offset 16 and response offset 1. The misaligned row is refused because only 4 bytes lie
    // between 0x103C and the line's end, which would split an 8-byte beat.
    const Case cases[] = {
        {"inside one line", 64, 0x1038, 3, 1, false, {{0x1038, 1, 0, 0}}, 0},
        {"16-byte beats across a line", 64, 0x1030, 4, 4, false, {{0x1030, 1, 0, 0}, {0x1040, 3, 16, 1}}, 0},
        {"exclusive across a line", 64, 0x1030, 4, 4, true, {}, 7},
        {"misaligned beats across a line", 64, 0x103C, 3, 2, false, {}, 2},
        {"beat wider than the chunk", 16, 0x1010, 5, 1, false, {}, 2},
        {"no beats", 64, 0x103C, 3, 0, false, {{0x103C, 0, 0, 0}}, 0},
        {"zero-size beats", 64, 0x103C, -1, 4, false, {{0x103C, 4, 0, 0}}, 0},
        {"bytes across a page", 4096, 0xFF8, 0, 16, false, {{0xFF8, 8, 0, 0}, {0x1000, 8, 8, 8}}, 0},
        {"three pages", 4096, 0xFF0, 4, 258, false,
         {{0xFF0, 1, 0, 0}, {0x1000, 256, 16, 1}, {0x2000, 1, 16 * 257, 257}}, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(8192);
        // The longest row has 258 beats, which need 4128 data bytes and 258 responses. The fill
        // differs from both refusal codes, so a response byte left unwritten shows up.
        std::vector<uint8_t> responses(300, 0xEE);
        pv::bus_access_t access;
        access.data = data.data();
        access.responses = responses.data();
        access.beatLog2 = c.log2;
        access.beatCount = c.beats;
        access.grantRequested = 1;
        access.metaDataPosition = 0x500;
        pv::MemoryAttributes attributes;
        attributes.setExclusive(c.exclusive);
        std::vector<Piece> seen;
        pv::line_chunk_iterator it(c.chunk, c.address, &access, &attributes);
        // The iterator rewrites the access record in place, so beats and pointers are read from
        // the record. A refused access has done set from the start and skips the body.
        for (; !it.done; it.next()) {
            seen.push_back({it.piece_address, access.beatCount, access.data - data.data(),
                            access.responses - responses.data()});
            if (seen.size() > 1) {
                EXPECT_EQ(access.grantRequested, 0) << c.what;
            } // pieces never ask for grants
            EXPECT_EQ(access.metaDataPosition, 0x500 + (it.piece_address - c.address)) << c.what;
            it.combine(pv::Tx_Result::OK);
        }
        const pv::Tx_Result r = it.finish();
        EXPECT_EQ(seen, c.pieces) << c.what;
        EXPECT_EQ(access.data, data.data()) << c.what;
        EXPECT_EQ(access.responses, responses.data()) << c.what;
        EXPECT_EQ(access.beatCount, c.beats) << c.what;
        // Even a refused access must report its full beat count as done.
        EXPECT_EQ(access.beatsDone, c.beats) << c.what;
        EXPECT_EQ(access.metaDataPosition, 0x500u) << c.what;
        if (c.refusal != 0) {
            EXPECT_EQ(r.raw(), c.refusal) << c.what;
            for (uint32_t i = 0; i < c.beats; ++i)
                EXPECT_EQ(responses[i], c.refusal) << c.what;
        } else if (!c.pieces.empty()) {
            EXPECT_EQ(r, pv::Tx_Result::OK) << c.what;
        }
    }
}

TEST(LineChunkIterator, TheHighestPieceResultWins)
{
    uint8_t data[16];
    pv::bus_access_t access;
    access.data = data;
    access.beatLog2 = 3;
    access.beatCount = 2;
    // Two 8-byte beats from 0xFF8 give one piece on each side of 0x1000. The attributes pointer
    // may be null.
    pv::line_chunk_iterator it(4096, 0xFF8, &access, nullptr);
    it.combine(pv::Tx_Result::OK);
    it.next();
    ASSERT_FALSE(it.done);
    it.combine(pv::Tx_Result::DECODEABORT);
    it.next();
    EXPECT_TRUE(it.done);
    EXPECT_EQ(it.finish(), pv::Tx_Result::DECODEABORT);
}
