// Scene storage: both forms through the load and save states, the tree API,
// and damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "storage/storage.h"

using namespace qelhost;

namespace qelhost {
// googletest finds a printer by argument-dependent lookup, so this has to sit in the namespace of
// StorageForm. In the anonymous namespace below it would not be found, and a failing parameter
// would print as raw bytes.
void PrintTo(StorageForm form, std::ostream *os) { *os << storageFormName(form); }
} // namespace qelhost

namespace {

// LWID_ packs its first character into the highest byte, so VALS is 0x56414C53 and reads in letter
// order when the id is stored high byte first. The binary literals in the tests below rely on that
// order.
constexpr std::uint32_t IdVALS = LWID_('V', 'A', 'L', 'S');
constexpr std::uint32_t IdTEXT = LWID_('T', 'E', 'X', 'T');
constexpr std::uint32_t IdNEST = LWID_('N', 'E', 'S', 'T');
constexpr std::uint32_t IdINNR = LWID_('I', 'N', 'N', 'R');
constexpr std::uint32_t IdHAIR = LWID_('H', 'A', 'I', 'R');
constexpr std::uint32_t IdSKIP = LWID_('S', 'K', 'I', 'P');
constexpr std::uint32_t IdMODE = LWID_('M', 'O', 'D', 'E');

// HAIR is stored under a token that does not spell its id.
const LWBlockIdent Rows[] = {
    {IdVALS, "Vals"}, {IdTEXT, "Text"}, {IdNEST, "Nest"}, {IdINNR, "Innr"},
    {IdHAIR, "IOR2"}, {IdMODE, "Mode"}, {0, nullptr},
};
// Kept out of Rows on purpose: a search with Rows has to pass over a Skip block, which is how the
// walking tests get an unknown block. Adding it to Rows would make those tests stop at it.
const LWBlockIdent RowSKIP = {IdSKIP, "Skip"};

// Looks a row up by id and gives nullptr for an id that Rows does not hold, such as IdSKIP. A null
// row handed to beginBlk is itself recorded as a fault, so a missing entry shows up in the save's
// error.
const LWBlockIdent *row(std::uint32_t id) {
    // The row with id 0 ends the list, so no real row may carry that id. A list without this last
    // row would be read past its end.
    for (const LWBlockIdent *r = Rows; r->id; ++r)
        if (r->id == id) return r;
    return nullptr;
}

// Each list joins the ends of its range to a value whose bytes differ from one another. With
// 0x1234 a swapped byte order would come back as 0x3412, which 0 and 65535 could not reveal.
const std::uint8_t U1s[] = {0, 7, 255};
const std::uint16_t U2s[] = {0, 0x1234, 65535};
const std::uint32_t U4s[] = {0, 0xDEADBEEFu, 0xFFFFFFFFu};
// Signed bytes, whatever the signedness of char.
const char I1s[] = {static_cast<char>(-128), static_cast<char>(-1), 0, 127};
// Smallest, largest and negative values catch a lost sign extension: -1 read back without it would
// be 65535.
const std::int16_t I2s[] = {-32768, -1, 0x1234, 32767};
const std::int32_t I4s[] = {std::numeric_limits<std::int32_t>::min(), -1, 0, std::numeric_limits<std::int32_t>::max()};
// Values that break a careless number format: 0.1f and 1/3 need enough digits, -0.0f must keep its
// sign, the smallest denormal must not become 0, and infinity has to be written as a word in text.
// expectSameBits compares them bit by bit.
const float FPs[] = {0.1f, -0.0f, FLT_MAX, std::numeric_limits<float>::denorm_min(), 1.0f / 3.0f,
                     std::numeric_limits<float>::infinity(), 16777216.0f};
// The NaN stands apart: it is equal to nothing, itself included, so expectSameBits only asks for
// some NaN in its place. The byte comparison of the second save still needs it to be written the
// same way twice.
const double DPs[] = {0.1, -1e-300, DBL_MAX, std::numeric_limits<double>::denorm_min(), 1.0 / 3.0,
                      -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
// "odd" and "even" hold three and four characters, so with a terminator they take an even and an
// odd number of bytes. The last string holds what text must escape, and then a brace and a hash
// that would be syntax outside quotes. The space after \x01 and \x7f ends the escape, which would
// otherwise take in following hex digits.
const char *const Strs[] = {"", "odd", "even", "quote\" back\\ nl\n cr\r tab\t ctl\x01 del\x7f utf8 \xC3\xA9 {#}"};
const float HairFPs[] = {0.5f, 0.25f, 1e-7f, 3.0f};

// Everything the store can hold in both forms: every value kind, strings
// that need escaping, identifiers, a block holding values and then children,
// nesting three deep.
void writeSample(const LWSaveState *s) {
    // The last argument marks a leaf: with 1 the block holds values only and opening a child in it
    // is a fault, with 0 it may hold children after its values. The flag also picks the text
    // layout, one line for a leaf and braces for the other kind.
    s->beginBlk(s->writeData, row(IdVALS), 1);
    s->writeU1(s->writeData, U1s, 3);
    s->writeU2(s->writeData, U2s, 3);
    s->writeU4(s->writeData, U4s, 3);
    s->writeI1(s->writeData, I1s, 4);
    s->writeI2(s->writeData, I2s, 4);
    s->writeI4(s->writeData, I4s, 4);
    s->writeFP(s->writeData, FPs, 7);
    s->writeDP(s->writeData, DPs, 7);
    s->endBlk(s->writeData);

    s->beginBlk(s->writeData, row(IdTEXT), 1);
    // The strings go into one block back to back, so a reader finds the start of the second only
    // if it moved past the first by exactly its stored size.
    for (const char *str : Strs) s->writeStr(s->writeData, str);
    s->endBlk(s->writeData);

    s->beginBlk(s->writeData, row(IdNEST), 0);
    // A block's own values must come before its first child; the save state refuses a value
    // written after one. In binary these two bytes stand in front of the first child header, so
    // whoever looks for children must have read them first.
    const std::uint16_t five = 5;
    s->writeU2(s->writeData, &five, 1);
    s->beginBlk(s->writeData, row(IdINNR), 1);
    const float half = 1.5f;
    s->writeFP(s->writeData, &half, 1);
    s->endBlk(s->writeData);
    s->beginBlk(s->writeData, row(IdNEST), 0);
    // The outer Nest and this inner one are open, while the Innr before it has been closed and no
    // longer counts.
    EXPECT_EQ(s->depth(s->writeData), 2);
    s->beginBlk(s->writeData, row(IdINNR), 1);
    s->writeStr(s->writeData, "deep");
    s->endBlk(s->writeData);
    s->endBlk(s->writeData);
    s->endBlk(s->writeData);

    s->beginBlk(s->writeData, row(IdHAIR), 1);
    s->writeFP(s->writeData, HairFPs, 4);
    s->endBlk(s->writeData);

    // Identifiers between other values: HAIR's token is not its id.
    s->beginBlk(s->writeData, row(IdMODE), 1);
    s->writeID(s->writeData, row(IdINNR));
    s->writeU2(s->writeData, &five, 1);
    s->writeID(s->writeData, row(IdHAIR));
    s->endBlk(s->writeData);
    // Back at 0 shows that every beginBlk above had its endBlk. A block still open here would also
    // be reported by bytes().
    EXPECT_EQ(s->depth(s->writeData), 0);
}

// Walks got and not want, so after a short read only the values that arrived are compared. The
// missing ones are reported by the count check in copyValues. want must have at least as many
// elements as got.
template <typename T>
void expectSameBits(const T *want, const std::vector<T> &got, const char *what) {
    for (std::size_t k = 0; k < got.size(); ++k) {
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(want[k])) {
                EXPECT_TRUE(std::isnan(got[k])) << what << " " << k;
                continue;
            }
            using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
            // Comparing the bits tells -0.0 from 0.0, which == would call equal. The unsigned type
            // has the size of T, as bit_cast requires.
            EXPECT_EQ(std::bit_cast<Bits>(want[k]), std::bit_cast<Bits>(got[k])) << what << " " << k;
        } else {
            EXPECT_EQ(want[k], got[k]) << what << " " << k;
        }
    }
}

// Reads `count` values and writes them on. Values carry no kind in the
// stored bytes, so a reader asks for exactly as many as it expects.
template <typename T, typename Read, typename Write>
std::vector<T> copyValues(const LWLoadState *in, Read read, const LWSaveState *out, Write write, int count) {
    std::vector<T> vals(static_cast<std::size_t>(count) + 2);
    const std::int32_t got = read(in->readData, vals.data(), count);
    EXPECT_EQ(got, count);
    // A failed read answers -1, which would turn into a huge size if it were cast directly. It
    // becomes an empty vector instead, so nothing is compared or written on.
    vals.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // What was read is written on, not what was expected, so that a value changed by the load also
    // changes the bytes of the second save.
    if (out) write(out->writeData, vals.data(), static_cast<std::int32_t>(vals.size()));
    return vals;
}

std::string readString(const LWLoadState *in, std::int32_t *length = nullptr) {
    std::vector<char> buf(4096);
    const std::int32_t n = in->readStr(in->readData, buf.data(), static_cast<std::int32_t>(buf.size()));
    if (length) *length = n;
    return n < 0 ? std::string("<none>") : std::string(buf.data(), static_cast<std::size_t>(n));
}

void copyNest(const LWLoadState *in, const LWSaveState *out, int depth);

// Reads the sample back, checking every value, and saves what it read.
void copySample(const LWLoadState *in, const LWSaveState *out) {
    std::vector<std::uint32_t> seen;
    // findBlk opens the block it finds and answers 0 when none is left, which ends the loop. Each
    // round must therefore close its block with endBlk before the next search, or that search
    // would look inside the block.
    while (const std::uint32_t id = in->findBlk(in->readData, Rows)) {
        seen.push_back(id);
        EXPECT_EQ(in->depth(in->readData), 1);
        // The leaf flag has to repeat the one given in writeSample, where Nest is the only block
        // with children. A different flag would change the text layout and the second save would
        // no longer match.
        out->beginBlk(out->writeData, row(id), id != IdNEST);
        if (id == IdVALS) {
            // The kinds must be read in the order they were written and with the same counts. In
            // binary a wrong count would not fail at once but shift every later value, as nothing
            // in the bytes tells a u1 from a u2.
            expectSameBits(U1s, copyValues<std::uint8_t>(in, in->readU1, out, out->writeU1, 3), "u1");
            expectSameBits(U2s, copyValues<std::uint16_t>(in, in->readU2, out, out->writeU2, 3), "u2");
            expectSameBits(U4s, copyValues<std::uint32_t>(in, in->readU4, out, out->writeU4, 3), "u4");
            expectSameBits(I1s, copyValues<char>(in, in->readI1, out, out->writeI1, 4), "i1");
            expectSameBits(I2s, copyValues<std::int16_t>(in, in->readI2, out, out->writeI2, 4), "i2");
            expectSameBits(I4s, copyValues<std::int32_t>(in, in->readI4, out, out->writeI4, 4), "i4");
            expectSameBits(FPs, copyValues<float>(in, in->readFP, out, out->writeFP, 7), "float");
            expectSameBits(DPs, copyValues<double>(in, in->readDP, out, out->writeDP, 7), "double");
            double more[2] = {};
            // Reading at the end of a block answers 0 and records no fault, so a reader may ask
            // for optional trailing values. A negative answer is kept for bad arguments and for
            // values that cannot be read.
            EXPECT_EQ(in->readDP(in->readData, more, 2), 0);
        } else if (id == IdTEXT) {
            for (const char *want : Strs) {
                const std::string got = readString(in);
                EXPECT_EQ(got, want);
                out->writeStr(out->writeData, got.c_str());
            }
            // With the strings used up, readStr answers -1 rather than 0, because 0 is the length
            // of a stored empty string.
            EXPECT_EQ(readString(in), "<none>");
        } else if (id == IdNEST) {
            copyNest(in, out, 1);
        } else if (id == IdHAIR) {
            expectSameBits(HairFPs, copyValues<float>(in, in->readFP, out, out->writeFP, 4), "hair");
            float more[2] = {};
            EXPECT_EQ(in->readFP(in->readData, more, 2), 0);
        } else if (id == IdMODE) {
            EXPECT_EQ(in->readID(in->readData, Rows), IdINNR);
            out->writeID(out->writeData, row(IdINNR));
            copyValues<std::uint16_t>(in, in->readU2, out, out->writeU2, 1);
            EXPECT_EQ(in->readID(in->readData, Rows), IdHAIR);  // the id, also when read by its token
            out->writeID(out->writeData, row(IdHAIR));
            // No identifier left gives 0, the same answer as for one that matches no row. The
            // caller can tell the two apart only by whether anything remains to be read.
            EXPECT_EQ(in->readID(in->readData, Rows), 0u);
        }
        out->endBlk(out->writeData);
        in->endBlk(in->readData);
        EXPECT_EQ(in->depth(in->readData), 0);
    }
    // Checks the order and that no block was dropped or found twice. Without it, a load that
    // offered no blocks would pass through the loop with no complaint.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{IdVALS, IdTEXT, IdNEST, IdHAIR, IdMODE}));
}

// Copies the inside of a Nest block that the caller has already opened and will close. What it
// expects depends on depth, since the data does not say: at depth 1 the value 5, then Innr with a
// float and another Nest; at depth 2 a single Innr with the string "deep".
void copyNest(const LWLoadState *in, const LWSaveState *out, int depth) {
    if (depth == 1) {
        std::uint16_t five = 0;
        EXPECT_EQ(in->readU2(in->readData, &five, 1), 1);
        EXPECT_EQ(five, 5);
        out->writeU2(out->writeData, &five, 1);
    }
    int children = 0;
    while (const std::uint32_t id = in->findBlk(in->readData, Rows)) {
        ++children;
        // The Nest being copied sits at depth, so a child just opened is one further in. This
        // fails if the nested call left a block open or closed one too many.
        EXPECT_EQ(in->depth(in->readData), depth + 1);
        out->beginBlk(out->writeData, row(id), id != IdNEST);
        if (id == IdNEST) {
            // The nested call uses up the inner block's children until findBlk answers 0, but
            // leaves that block open; the two endBlk calls below close it on both sides.
            copyNest(in, out, depth + 1);
        } else if (depth == 1) {
            float half = 0;
            EXPECT_EQ(in->readFP(in->readData, &half, 1), 1);
            EXPECT_EQ(half, 1.5f);
            out->writeFP(out->writeData, &half, 1);
        } else {
            const std::string deep = readString(in);
            EXPECT_EQ(deep, "deep");
            out->writeStr(out->writeData, deep.c_str());
        }
        out->endBlk(out->writeData);
        in->endBlk(in->readData);
    }
    EXPECT_EQ(children, depth == 1 ? 2 : 1);
}

class StorageRoundTrip : public ::testing::TestWithParam<StorageForm> {};

// Saves the sample, loads it through the load state while saving it again, then compares the two
// saves. Equal bytes also prove that writing is repeatable: a number printed one way and read back
// is printed the same way the next time.
TEST_P(StorageRoundTrip, EveryValueKindLoadsBackAndSavesAgainByteForByte) {
    const StorageForm form = GetParam();
    SaveSession first(form);
    writeSample(first.state());
    const std::string bytes = first.bytes();
    // error() is asked after bytes(), because only at the end can the session know that a block
    // was left open. Asked earlier, it could miss such faults.
    ASSERT_FALSE(first.error()) << first.error()->message();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(detectForm(bytes), form);

    LoadSession load(bytes, form, "sample");
    EXPECT_EQ(load.state()->ioMode, form == StorageForm::Binary ? LWIO_BINARY : LWIO_ASCII);
    SaveSession second(form);
    copySample(load.state(), second.state());
    EXPECT_FALSE(load.error()) << load.error()->message();
    // A stray endBlk changes nothing in the walk and sets no error, so only this count shows that
    // the copy closed more blocks than it opened.
    EXPECT_EQ(load.strayEnds(), 0);
    EXPECT_EQ(second.bytes(), bytes);

    // The parsed tree serialises back unchanged too (a binary tree keeps
    // its payloads undecoded).
    const ParseResult tree = parse(bytes, form, "sample");
    ASSERT_TRUE(tree.ok()) << tree.error->message();
    EXPECT_EQ(serialize(tree.blocks, form), bytes);
}

// One save session can give its content in either form, since the rows supplied a token for text
// and an id for binary. Loading the converted bytes and saving them directly in the other form
// must lead to the same bytes.
TEST_P(StorageRoundTrip, ASaveCanBeWrittenInTheOtherForm) {
    const StorageForm form = GetParam();
    const StorageForm other = form == StorageForm::Binary ? StorageForm::Text : StorageForm::Binary;
    SaveSession save(form);
    writeSample(save.state());
    const std::string bytes = save.bytes(other);
    ASSERT_FALSE(save.error()) << save.error()->message();

    LoadSession load(bytes, other, "converted");
    SaveSession again(other);
    copySample(load.state(), again.state());
    EXPECT_FALSE(load.error());
    EXPECT_EQ(again.bytes(), bytes);
}

// The name function supplies the last part of each test's name. googletest takes only letters,
// digits and underscores there and needs the names to differ within the suite.
INSTANTIATE_TEST_SUITE_P(Forms, StorageRoundTrip, ::testing::Values(StorageForm::Text, StorageForm::Binary),
                         [](const auto &info) { return std::string(storageFormName(info.param)); });

// Fixes the text layout letter for letter: two spaces for each level, values on the token's line,
// braces for a block that may have children even when it has none. A change here means that text
// written before will differ from text written now.
TEST(StorageText, IsReadableAndStable) {
    SaveSession save(StorageForm::Text);
    const LWSaveState *s = save.state();
    const std::uint16_t flags = 3;
    // 0.1f has to appear as 0.1 and not as the digits of its double value, 0.10000000149 and so
    // on. Floats are thus written with as few digits as bring the same float back.
    const float hair[] = {0.1f, 2.0f, -1.5f, 1e-10f};
    const double colour[] = {1.0, 0.5, 0.25};
    s->beginBlk(s->writeData, row(IdVALS), 1);
    s->writeU2(s->writeData, &flags, 1);
    s->endBlk(s->writeData);
    s->beginBlk(s->writeData, row(IdTEXT), 1);
    // Only the quotes and the newline need escaping here; the semicolon, minus and star stay as
    // they are.
    s->writeStr(s->writeData, "key;-\"fill\"*\n");
    s->endBlk(s->writeData);
    s->beginBlk(s->writeData, row(IdNEST), 0);
    s->beginBlk(s->writeData, row(IdINNR), 1);
    s->writeDP(s->writeData, colour, 3);
    s->endBlk(s->writeData);
    s->beginBlk(s->writeData, row(IdNEST), 0);
    s->endBlk(s->writeData);
    s->endBlk(s->writeData);
    s->beginBlk(s->writeData, row(IdHAIR), 1);
    s->writeFP(s->writeData, hair, 4);
    s->endBlk(s->writeData);
    const char small[] = {static_cast<char>(-5)};
    const std::int16_t medium[] = {-300, 2};
    s->beginBlk(s->writeData, row(IdMODE), 1);
    s->writeID(s->writeData, row(IdHAIR));
    s->writeI1(s->writeData, small, 1);
    s->writeI2(s->writeData, medium, 2);
    s->endBlk(s->writeData);
    EXPECT_EQ(save.bytes(), "Vals 3\n"
                            "Text \"key;-\\\"fill\\\"*\\n\"\n"
                            "Nest {\n"
                            "  Innr 1 0.5 0.25\n"
                            "  Nest {\n"
                            "  }\n"
                            "}\n"
                            "IOR2 0.1 2 -1.5 1e-10\n"
                            "Mode IOR2 -5 -300 2\n");
    EXPECT_FALSE(save.error());
}

TEST(StorageText, AcceptsCommentsBlankLinesAndCrlf) {
    // Hand-written input: a comment, an empty line, a comment after values, a tab as indent,
    // blanks after the open brace and CRLF ends throughout. The hash inside the quotes belongs to
    // the string, so comments may not be cut off before strings are recognised.
    const std::string text = "# a node\r\n\r\nVals 1 2 # two words\r\n\tNest {  \r\n  Innr \"a # b\"\r\n}\r\n";
    LoadSession load(text, StorageForm::Text, "hand.txt");
    const LWLoadState *in = load.state();
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdVALS);
    std::uint16_t words[3] = {};
    // Asking for more than there is gives what there is: 3 wanted, 2 answered. The count is the
    // only sign, so a caller has to look at it before using the third element.
    EXPECT_EQ(in->readU2(in->readData, words, 3), 2);
    EXPECT_EQ(words[1], 2);
    in->endBlk(in->readData);
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdNEST);
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdINNR);
    EXPECT_EQ(readString(in), "a # b");
    EXPECT_FALSE(load.error());
}

// ------------------------------------------------------------ walking

class StorageWalk : public ::testing::TestWithParam<StorageForm> {};

// Top: SKIP, VALS (values then children SKIP and INNR), SKIP, HAIR.
std::string walkSample(StorageForm form) {
    // Builds the blocks the walking tests share. Their checks depend on this exact order, on 10,
    // 20 and 30 in VALS and on the single 30 in its INNR child.
    SaveSession save(form);
    const LWSaveState *s = save.state();
    const std::uint32_t words[] = {10, 20, 30};
    const float hair[] = {1, 2, 3, 4};
    s->beginBlk(s->writeData, &RowSKIP, 1);
    s->writeU4(s->writeData, words, 3);
    s->endBlk(s->writeData);
    s->beginBlk(s->writeData, row(IdVALS), 0);
    s->writeU4(s->writeData, words, 3);
    s->beginBlk(s->writeData, &RowSKIP, 1);
    s->writeStr(s->writeData, "skipped");
    s->endBlk(s->writeData);
    s->beginBlk(s->writeData, row(IdINNR), 1);
    s->writeU4(s->writeData, words + 2, 1);
    s->endBlk(s->writeData);
    s->endBlk(s->writeData);
    // This Skip hides an empty HAIR inside it. A search that went down into blocks it does not
    // know would find that one before the real HAIR, and the read of four floats would then answer
    // 0.
    s->beginBlk(s->writeData, &RowSKIP, 0);
    s->beginBlk(s->writeData, row(IdHAIR), 1);  // inside a skipped block: never seen at the top
    s->endBlk(s->writeData);
    s->endBlk(s->writeData);
    s->beginBlk(s->writeData, row(IdHAIR), 1);
    s->writeFP(s->writeData, hair, 4);
    s->endBlk(s->writeData);
    return save.bytes();
}

TEST_P(StorageWalk, FindSkipsUnknownBlocksAndEndSkipsUnreadContent) {
    const std::string bytes = walkSample(GetParam());
    LoadSession load(bytes, GetParam(), "walk");
    const LWLoadState *in = load.state();
    EXPECT_EQ(in->depth(in->readData), 0);

    // Found by token in text ("IOR2") and by id in binary; the id either way.
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdVALS);
    EXPECT_EQ(in->depth(in->readData), 1);
    std::uint32_t first = 0;
    // Takes one of three values and leaves the rest, so that the endBlk that follows has something
    // to skip.
    EXPECT_EQ(in->readU4(in->readData, &first, 1), 1);
    EXPECT_EQ(first, 10u);
    in->endBlk(in->readData);  // two values and two children unread
    EXPECT_EQ(in->depth(in->readData), 0);

    ASSERT_EQ(in->findBlk(in->readData, Rows), IdHAIR);
    float hair[4] = {};
    EXPECT_EQ(in->readFP(in->readData, hair, 4), 4);
    EXPECT_EQ(hair[3], 4.0f);
    in->endBlk(in->readData);
    // Asked twice, because the end must stay the end: a search that started over would find VALS
    // again and keep a reader's loop running for good.
    EXPECT_EQ(in->findBlk(in->readData, Rows), 0u);
    EXPECT_EQ(in->findBlk(in->readData, Rows), 0u);
    EXPECT_FALSE(load.error());
}

TEST_P(StorageWalk, ValuesThenChildrenOfOneBlock) {
    const std::string bytes = walkSample(GetParam());
    LoadSession load(bytes, GetParam(), "walk");
    const LWLoadState *in = load.state();
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdVALS);
    std::uint32_t words[8] = {};
    // Exactly three, though the buffer holds eight. In binary the child headers follow at once and
    // look like any other bytes, so a request for eight would swallow them as numbers and the
    // search for INNR would fail.
    EXPECT_EQ(in->readU4(in->readData, words, 3), 3);
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdINNR);
    EXPECT_EQ(in->depth(in->readData), 2);
    // In the child the block's end bounds the read, so asking for eight is fine and gives 1, the
    // value 30.
    EXPECT_EQ(in->readU4(in->readData, words, 8), 1);
    EXPECT_EQ(words[0], 30u);
    EXPECT_EQ(in->readU4(in->readData, words, 8), 0);
    in->endBlk(in->readData);
    // No child left is an answer about VALS only; VALS itself stays open and still needs its
    // endBlk.
    EXPECT_EQ(in->findBlk(in->readData, Rows), 0u);
    in->endBlk(in->readData);
    // An endBlk too many is the caller's mistake and changes nothing.
    in->endBlk(in->readData);
    EXPECT_EQ(load.strayEnds(), 1);
    EXPECT_EQ(in->depth(in->readData), 0);
    // The stray end did not move the position either: the search goes on behind VALS, passes the
    // Skip with its hidden HAIR and finds the one at the top.
    EXPECT_EQ(in->findBlk(in->readData, Rows), IdHAIR);
    EXPECT_FALSE(load.error());
}

TEST_P(StorageWalk, ReadStrAnswersTheStoredLength) {
    // With its terminator this string fills a buffer of 2045 bytes exactly, and the next one is a
    // single character too long. The pair catches an error of one in either direction.
    const std::string shortest(2044, 'a');
    const std::string longer = std::string(2044, 'b') + "c";
    SaveSession save(GetParam());
    const LWSaveState *s = save.state();
    s->beginBlk(s->writeData, row(IdTEXT), 1);
    s->writeStr(s->writeData, shortest.c_str());
    s->writeStr(s->writeData, longer.c_str());
    s->writeStr(s->writeData, "xyz");
    s->writeStr(s->writeData, "pq");
    s->endBlk(s->writeData);
    LoadSession load(save.bytes(), GetParam(), "strings");
    const LWLoadState *in = load.state();
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdTEXT);

    std::vector<char> buf(2045, '?');
    EXPECT_EQ(in->readStr(in->readData, buf.data(), 2045), 2044);
    EXPECT_EQ(std::string(buf.data()), shortest);
    std::fill(buf.begin(), buf.end(), '?');
    // The answer is the stored length and not the copied one. An answer of at least the buffer
    // size, here 2045 for 2045, therefore tells the caller that the string was cut; the read still
    // moves on to the next string.
    EXPECT_EQ(in->readStr(in->readData, buf.data(), 2045), 2045);
    EXPECT_EQ(std::string(buf.data()), std::string(2044, 'b'));  // cut, terminated
    char one = '?';
    // Room for one byte holds just the terminator, yet the full length 3 is answered and "xyz" is
    // used up.
    EXPECT_EQ(in->readStr(in->readData, &one, 1), 3);
    EXPECT_EQ(one, '\0');
    // No buffer and size 0 is a way to step over a string and learn its length, here 2 for "pq".
    EXPECT_EQ(in->readStr(in->readData, nullptr, 0), 2);
    EXPECT_EQ(in->readStr(in->readData, buf.data(), 2045), -1);
    // Even with nothing to read the buffer is ended at its first byte, so a caller who ignores the
    // -1 sees an empty string and not what the last read left.
    EXPECT_EQ(buf[0], '\0');
    EXPECT_FALSE(load.error());
}

TEST_P(StorageWalk, ReadsOutsideABlockAnswerNothing) {
    const std::string bytes = walkSample(GetParam());
    LoadSession load(bytes, GetParam(), "walk");
    const LWLoadState *in = load.state();
    std::uint32_t word = 0;
    char buf[8];
    // No block is open yet. There are simply no values at this level, so the answer is 0 for
    // numbers and -1 for a string, and no fault is recorded.
    EXPECT_EQ(in->readU4(in->readData, &word, 1), 0);
    EXPECT_EQ(in->readStr(in->readData, buf, 8), -1);
    EXPECT_EQ(in->findBlk(in->readData, nullptr), 0u);
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdVALS);
    // A negative count or a null buffer is a mistake in the call and not in the data: it answers
    // -1 but leaves error() empty. A count of 0 is a valid request and answers 0.
    EXPECT_EQ(in->readU4(in->readData, &word, -1), -1);
    EXPECT_EQ(in->readU4(in->readData, nullptr, 1), -1);
    EXPECT_EQ(in->readU4(in->readData, &word, 0), 0);
    EXPECT_FALSE(load.error());
}

INSTANTIATE_TEST_SUITE_P(Forms, StorageWalk, ::testing::Values(StorageForm::Text, StorageForm::Binary),
                         [](const auto &info) { return std::string(storageFormName(info.param)); });

// Reads one line of values with kinds that mostly do not suit them. A refused value stays where it
// is, which lets the next read take it as another kind: 1.5 fails as u1 and then comes back as a
// float.
TEST(StorageText, ValuesConvertOnlyWhenTheyFit) {
    LoadSession load("Vals 1.5 300 -1 70000 1e40 \"s\" 7\n", StorageForm::Text, "kinds.txt");
    const LWLoadState *in = load.state();
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdVALS);
    std::uint8_t u1 = 0;
    EXPECT_EQ(in->readU1(in->readData, &u1, 1), -1);  // 1.5 is no byte
    ASSERT_TRUE(load.error());
    EXPECT_NE(load.error()->what.find("not a whole number"), std::string::npos) << load.error()->message();
    // The message is built from source name, line and column. The column counts from 1, so 1.5
    // behind "Vals " is at 6.
    EXPECT_EQ(load.error()->message(), "kinds.txt:1:6: " + load.error()->what);
    float f = 0;
    EXPECT_EQ(in->readFP(in->readData, &f, 1), 1);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(in->readU1(in->readData, &u1, 1), -1);  // 300
    std::int32_t i4 = 0;
    EXPECT_EQ(in->readI4(in->readData, &i4, 1), 1);
    EXPECT_EQ(i4, 300);
    std::uint16_t u2 = 0;
    EXPECT_EQ(in->readU2(in->readData, &u2, 1), -1);  // -1
    EXPECT_EQ(in->readI4(in->readData, &i4, 1), 1);
    EXPECT_EQ(in->readU2(in->readData, &u2, 1), -1);  // 70000
    std::uint32_t u4 = 0;
    EXPECT_EQ(in->readU4(in->readData, &u4, 1), 1);
    // The largest float is about 3.4e38, so 1e40 is refused rather than turned into infinity. The
    // same value then reads well as a double.
    EXPECT_EQ(in->readFP(in->readData, &f, 1), -1);  // 1e40 is past float
    double d = 0;
    EXPECT_EQ(in->readDP(in->readData, &d, 1), 1);
    EXPECT_EQ(d, 1e40);
    EXPECT_EQ(in->readDP(in->readData, &d, 1), -1);  // a string
    EXPECT_EQ(readString(in), "s");
    EXPECT_EQ(readString(in), "<none>");  // 7 is no string
    EXPECT_EQ(in->readU1(in->readData, &u1, 1), 1);
    EXPECT_EQ(u1, 7);
    // The first fault is the one kept.
    EXPECT_EQ(load.error()->pos.column, 6);
}

TEST(StorageBinary, PartialValuesAreMalformed) {
    // VALS holding 5 bytes: two u2 and one stray byte.
    const std::string bytes("VALS\0\0\0\x05\0\x01\0\x02\x03", 13);
    LoadSession load(bytes, StorageForm::Binary, "odd.bin");
    const LWLoadState *in = load.state();
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdVALS);
    std::uint16_t words[4] = {};
    // Whole values are handed over before the odd byte matters: four wanted, two answered, no
    // fault yet. Only the next read, with one byte left, answers -1.
    EXPECT_EQ(in->readU2(in->readData, words, 4), 2);
    EXPECT_EQ(words[1], 2);
    EXPECT_EQ(in->readU2(in->readData, words, 4), -1);
    ASSERT_TRUE(load.error());
    // The place counts from the start of the data: 8 bytes of header and two u2 values of 2 bytes
    // put the stray byte at 12.
    EXPECT_EQ(load.error()->message(), "odd.bin: byte 12: block VALS: a u2 takes 2 bytes, 1 left");
    std::uint8_t last = 0;
    // The failed u2 did not use up the byte, so it can still be read as a u1.
    EXPECT_EQ(in->readU1(in->readData, &last, 1), 1);
    EXPECT_EQ(last, 3);
}

TEST(StorageBinary, RawBytesSignedValuesAndIdsHaveTheirWireForm) {
    SaveSession save(StorageForm::Binary);
    const LWSaveState *s = save.state();
    const char raw[] = {'a', '\0', '\xFF'};
    const char small[] = {static_cast<char>(-1), static_cast<char>(-128)};
    const std::int16_t medium[] = {-2};
    s->beginBlk(s->writeData, row(IdVALS), 1);
    s->write(s->writeData, raw, 3);  // as they are: no end, no pad
    s->writeI1(s->writeData, small, 2);
    s->writeI2(s->writeData, medium, 1);
    s->writeID(s->writeData, row(IdHAIR));  // its id, not its token
    s->write(s->writeData, raw, 0);
    s->endBlk(s->writeData);
    const std::string bytes = save.bytes();
    ASSERT_FALSE(save.error()) << save.error()->message();
    // The size 0x0B is 11: 3 raw bytes, 2 of i1, 2 of i2 and 4 of the identifier, with nothing for
    // the raw write of length 0. With the 8 of the header that makes 19. The literal is split
    // after \x0B, since the letter a would otherwise count as a further hex digit.
    EXPECT_EQ(bytes, std::string("VALS\0\0\0\x0B"
                                 "a\0\xFF"
                                 "\xFF\x80"
                                 "\xFF\xFE"
                                 "HAIR",
                                 19));

    LoadSession load(bytes, StorageForm::Binary, "wire.bin");
    const LWLoadState *in = load.state();
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdVALS);
    char got[8] = {};
    EXPECT_EQ(in->read(in->readData, got, 3), 3);
    EXPECT_EQ(std::string(got, 3), std::string(raw, 3));
    EXPECT_EQ(in->readI1(in->readData, got, 2), 2);
    // Whether plain char is signed depends on the platform, so the bytes are compared as signed
    // char. Without the cast -1 could appear as 255.
    EXPECT_EQ(static_cast<signed char>(got[0]), -1);
    EXPECT_EQ(static_cast<signed char>(got[1]), -128);
    std::int16_t word = 0;
    EXPECT_EQ(in->readI2(in->readData, &word, 1), 1);
    EXPECT_EQ(word, -2);
    static const LWBlockIdent others[] = {{IdINNR, "Innr"}, {0, nullptr}};
    EXPECT_EQ(in->readID(in->readData, nullptr), 0u);  // a null list reads nothing
    // Unlike the call with a null list, this one takes the four bytes of HAIR although no row
    // matches. The next call, whose list does have HAIR, therefore finds nothing.
    EXPECT_EQ(in->readID(in->readData, others), 0u);   // read, but not one of these
    EXPECT_EQ(in->readID(in->readData, Rows), 0u);     // nothing left
    EXPECT_EQ(in->read(in->readData, got, 8), 0);
    in->endBlk(in->readData);
    EXPECT_FALSE(load.error());

    // A raw read takes what is left; an identifier needs all four bytes.
    LoadSession again(bytes, StorageForm::Binary, "wire.bin");
    in = again.state();
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdVALS);
    EXPECT_EQ(in->read(in->readData, got, 2), 2);
    // After the two raw bytes the next four are FF FF 80 FF, pieces of three different values.
    // They name no row but are used up, which leaves FE and HAIR: 11 - 2 - 4 = 5 bytes for the raw
    // read.
    EXPECT_EQ(in->readID(in->readData, Rows), 0u);  // four bytes of other values name no row
    EXPECT_EQ(in->read(in->readData, got, 8), 5);
    EXPECT_EQ(std::string(got, 5), std::string("\xFE" "HAIR", 5));
    EXPECT_FALSE(again.error());
    EXPECT_EQ(in->read(in->readData, got, -1), -1);
    EXPECT_EQ(in->read(in->readData, nullptr, 1), -1);

    LoadSession cut(std::string("VALS\0\0\0\x03HAI", 11), StorageForm::Binary, "cut.bin");
    in = cut.state();
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdVALS);
    EXPECT_EQ(in->readID(in->readData, Rows), 0u);
    ASSERT_TRUE(cut.error());
    // Three bytes cannot be an identifier, and that is a fault and not just an end. The position 8
    // is where the payload begins.
    EXPECT_EQ(cut.error()->message(), "cut.bin: byte 8: block VALS: an identifier takes 4 bytes, 3 left");
}

TEST(StorageText, IdentifiersAreBareWordsMatchedByToken) {
    // "inf" reads as a number too, yet names the row of that token.
    static const LWBlockIdent words[] = {{IdINNR, "Innr"}, {IdHAIR, "IOR2"}, {IdSKIP, "inf"}, {0, nullptr}};
    LoadSession load("Mode IOR2 Other 7 inf Innr\n", StorageForm::Text, "ids.txt");
    const LWLoadState *in = load.state();
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdMODE);
    // A null list takes nothing here as well, so the following call still finds IOR2.
    EXPECT_EQ(in->readID(in->readData, nullptr), 0u);  // nothing read
    EXPECT_EQ(in->readID(in->readData, words), IdHAIR);
    EXPECT_EQ(in->readID(in->readData, words), 0u);  // "Other": read, names no row
    EXPECT_FALSE(load.error());
    EXPECT_EQ(in->readID(in->readData, words), 0u);  // 7 is no identifier, and stays
    ASSERT_TRUE(load.error());
    // Values are counted from 1 in messages, so 7 is value 3. The words before it take up the
    // columns to 15 and the 7 stands at 17.
    EXPECT_EQ(load.error()->message(), "ids.txt:1:17: block Mode value 3: expected an identifier, found number 7");
    std::uint32_t seven = 0;
    EXPECT_EQ(in->readU4(in->readData, &seven, 1), 1);
    EXPECT_EQ(seven, 7u);
    EXPECT_EQ(in->readID(in->readData, words), IdSKIP);
    char buf[8];
    // An identifier refuses to be read as a string or a number and stays in place each time, so
    // Innr can still be read as an identifier afterwards.
    EXPECT_EQ(in->readStr(in->readData, buf, 8), -1);  // an identifier is no string
    EXPECT_EQ(in->readU4(in->readData, &seven, 1), -1);  // nor a number
    EXPECT_EQ(in->readID(in->readData, words), IdINNR);
    EXPECT_EQ(in->readID(in->readData, words), 0u);

    // Parsed from text an identifier has its token and no id: it cannot be
    // written as binary. One built with only its id cannot be written as text
    // but still loads by its id.
    const ParseResult parsed = parseText("Vals x_1\n", "ids.txt");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.blocks[0].values[0].kind, ValueKind::Id);
    try {
        // The block is given an id of its own, so that the identifier value is the one thing that
        // cannot be written and the exception must come from it.
        serializeBinary({Block("Vals", IdVALS).addValue(parsed.blocks[0].values[0])});
        FAIL() << "wrote an identifier without an id";
    } catch (const StorageError &e) {
        EXPECT_NE(std::string(e.what()).find("identifier x_1 was read from text and has no binary id"),
                  std::string::npos)
            << e.what();
    }
    BlockList byId;
    // The empty token is no valid word, so text has nothing to write for this identifier. Loading
    // goes by the id and needs no token.
    byId.emplace_back("Vals", IdVALS).addValue(Value::ident(IdHAIR, ""));
    EXPECT_THROW(serializeText(byId), StorageError);
    LoadSession tree(byId, "tree");
    in = tree.state();
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdVALS);
    EXPECT_EQ(in->readID(in->readData, Rows), IdHAIR);
}

TEST(StorageText, RawBytesHaveNoTextForm) {
    SaveSession save(StorageForm::Text);
    const LWSaveState *s = save.state();
    const std::uint16_t one = 1;
    s->beginBlk(s->writeData, row(IdVALS), 1);
    s->write(s->writeData, "ab", 2);
    s->writeU2(s->writeData, &one, 1);
    s->endBlk(s->writeData);
    // The raw bytes are dropped with a recorded fault, but the block and the number after them are
    // still written. A caller thus gets output as well as an error and has to check error() before
    // using it.
    EXPECT_EQ(save.bytes(), "Vals 1\n");
    ASSERT_TRUE(save.error());
    EXPECT_EQ(save.error()->what, "write (raw bytes) in text storage; nothing written");

    LoadSession load("Vals 1 2\n", StorageForm::Text, "raw.txt");
    const LWLoadState *in = load.state();
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdVALS);
    char buf[4] = {'?', '?', '?', '?'};
    // On loading, a raw read in text just answers 0: no fault, the buffer untouched and the
    // numbers still there for the next read. This differs from saving, where the same mismatch is
    // an error.
    EXPECT_EQ(in->read(in->readData, buf, 4), 0);
    EXPECT_EQ(buf[0], '?');
    std::uint16_t words[2] = {};
    EXPECT_EQ(in->readU2(in->readData, words, 2), 2);  // nothing was taken
    EXPECT_FALSE(load.error());
}

TEST(StorageText, SignedValuesConvertOnlyWhenTheyFit) {
    // For each literal, whether it fits i1 and i2, and the value if it does. 2.0 counts as whole
    // and passes, 0.5 does not; a number in quotes and a bare word are not numbers at all. 128 and
    // -129 are just outside i1 but well inside i2.
    const struct {
        const char *literal;
        bool fitsI1, fitsI2;
        int value;
    } cases[] = {
        {"127", true, true, 127},      {"-128", true, true, -128},    {"128", false, true, 128},
        {"-129", false, true, -129},   {"32767", false, true, 32767}, {"-32768", false, true, -32768},
        {"32768", false, false, 0},    {"-32769", false, false, 0},   {"2.0", true, true, 2},
        {"0.5", false, false, 0},      {"\"1\"", false, false, 0},    {"Word", false, false, 0},
    };
    for (const auto &c : cases)
        for (const bool wide : {false, true}) {
            // Names the literal and the kind in any failure below, which the line number alone
            // could not tell for 24 runs through the same code.
            SCOPED_TRACE(std::string(c.literal) + (wide ? " as i2" : " as i1"));
            LoadSession load(std::string("Vals ") + c.literal + "\n", StorageForm::Text, "signed.txt");
            const LWLoadState *in = load.state();
            ASSERT_EQ(in->findBlk(in->readData, Rows), IdVALS);
            const bool fits = wide ? c.fitsI2 : c.fitsI1;
            int got = 0;
            if (wide) {
                std::int16_t medium = 0;
                EXPECT_EQ(in->readI2(in->readData, &medium, 1), fits ? 1 : -1);
                got = medium;
            } else {
                char small = 0;
                EXPECT_EQ(in->readI1(in->readData, &small, 1), fits ? 1 : -1);
                got = static_cast<signed char>(small);
            }
            if (fits) {
                EXPECT_EQ(got, c.value);
                EXPECT_FALSE(load.error());
            } else {
                ASSERT_TRUE(load.error());
                // The message must name the kind asked for, so that the reader learns which range
                // was missed.
                EXPECT_NE(load.error()->what.find(wide ? "i2" : "i1"), std::string::npos) << load.error()->message();
            }
        }
}

// ------------------------------------------------------------ damage

struct Damaged {
    // Doubles as the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char *name;
    StorageForm form;
    std::string bytes;
    // A piece that the fault's text must contain. Only the telling part is given, so the rest of
    // the wording may change.
    const char *fragment;
    // The form decides which place is checked: binary compares the offset alone, text the line and
    // column alone. The other fields stay 0 in the list and mean nothing.
    std::size_t offset;  // binary
    int line, column;    // text
};

// Opens levels blocks one inside another, each on its own line, then closes them all. With
// MaxNesting + 1 levels the block too many is on line MaxNesting + 1, and its open brace at column
// 6 is where the fault is placed.
std::string deepText(int levels) {
    std::string out;
    for (int k = 0; k < levels; ++k) out += "Nest {\n";
    for (int k = 0; k < levels; ++k) out += "}\n";
    return out;
}

// The expected place is where the damage begins, not where it was noticed: an unterminated string
// is reported at its opening quote, a block with too large a size at its header. An unclosed block
// is the exception and is reported at the end of the input. Literals with zero bytes carry their
// length, for the same reason as above.
const Damaged DamagedInputs[] = {
    {"text_empty", StorageForm::Text, "", "empty input", 0, 1, 1},
    {"text_blank", StorageForm::Text, "  \n# only a comment\n", "empty input", 0, 1, 1},
    {"text_unterminated_string", StorageForm::Text, "Vals 1\nText \"abc\nVals 2\n", "unterminated string", 0, 2, 6},
    {"text_string_at_end", StorageForm::Text, "Text \"abc\\", "unterminated string", 0, 1, 6},
    {"text_unclosed_block", StorageForm::Text, "Nest {\n  Innr 1\n", "Nest opened at line 1 is not closed", 0, 3, 1},
    {"text_stray_brace", StorageForm::Text, "Vals 1\n}\n", "'}' without an open block", 0, 2, 1},
    {"text_brace_in_line", StorageForm::Text, "Vals 1 }\n", "on a line of its own", 0, 1, 8},
    {"text_after_open_brace", StorageForm::Text, "Nest { 1\n}\n", "unexpected text after '{'", 0, 1, 8},
    {"text_after_close_brace", StorageForm::Text, "Nest {\n} x\n", "unexpected text after '}'", 0, 2, 3},
    {"text_bad_number", StorageForm::Text, "Vals 1 2x\n", "'2x' is not a number", 0, 1, 8},
    {"text_number_too_big", StorageForm::Text, "Vals 1e999\n", "out of range", 0, 1, 6},
    {"text_bad_token", StorageForm::Text, "Vals 1\n9abc\n", "expected a block token", 0, 2, 1},
    {"text_glued_value", StorageForm::Text, "Vals 1\"a\"\n", "expected a space after a value", 0, 1, 7},
    {"text_bad_escape", StorageForm::Text, "Text \"a\\qb\"\n", "unknown escape '\\q'", 0, 1, 8},
    {"text_short_hex", StorageForm::Text, "Text \"\\x4\"\n", "two hex digits", 0, 1, 7},
    {"text_nul_escape", StorageForm::Text, "Text \"\\x00\"\n", "NUL byte in string", 0, 1, 7},
    {"text_control_in_string", StorageForm::Text, "Text \"a\x01\"\n", "unescaped control byte 0x01", 0, 1, 8},
    {"text_control_byte", StorageForm::Text, std::string("Vals\0 1\n", 8), "unexpected byte 0x00", 0, 1, 5},
    {"text_too_deep", StorageForm::Text, deepText(MaxNesting + 1), "nested deeper than", 0, MaxNesting + 1, 6},
    {"binary_empty", StorageForm::Binary, "", "empty input", 0, 0, 0},
    {"binary_short_header", StorageForm::Binary, "VAL", "truncated block header: 3 bytes left", 0, 0, 0},
    {"binary_size_past_end", StorageForm::Binary, std::string("VALS\0\0\0\x10\0\x01", 10),
     "block VALS claims 16 bytes but the data has 2 left", 0, 0, 0},
    {"binary_huge_size", StorageForm::Binary, std::string("VALS\xFF\xFF\xFF\xFF", 8), "claims 4294967295 bytes", 0,
     0, 0},
    {"binary_garbage_after_block", StorageForm::Binary, std::string("VALS\0\0\0\x02\0\x01\x01\x02\x03\x04\0\0\0\0", 18),
     "block id \\x01\\x02\\x03\\x04 is not four printable characters", 10, 0, 0},
    {"binary_trailing_bytes", StorageForm::Binary, std::string("VALS\0\0\0\x02\0\x01TEX", 13),
     "truncated block header: 3 bytes left", 10, 0, 0},
};

void PrintTo(const Damaged &c, std::ostream *os) { *os << c.name; }

class StorageDamage : public ::testing::TestWithParam<Damaged> {};

TEST_P(StorageDamage, IsReportedWithItsPlaceAndLoadsNothing) {
    const Damaged &c = GetParam();
    // The input goes through parse() and through a session, as callers may use either, and both
    // must report the same fault.
    const ParseResult parsed = parse(c.bytes, c.form, "bad");
    ASSERT_FALSE(parsed.ok());
    // A parse is all or nothing: several inputs begin with a whole, valid block, and even that one
    // is not handed out.
    EXPECT_TRUE(parsed.blocks.empty());
    LoadSession load(c.bytes, c.form, "bad");
    ASSERT_TRUE(load.error());
    for (const StorageFault &f : {*parsed.error, *load.error()}) {
        EXPECT_NE(f.what.find(c.fragment), std::string::npos) << f.message();
        if (c.form == StorageForm::Binary) {
            EXPECT_EQ(f.pos.offset, c.offset) << f.message();
        } else {
            EXPECT_EQ(f.pos.line, c.line) << f.message();
            EXPECT_EQ(f.pos.column, c.column) << f.message();
        }
    }
    // A session whose load failed can still be used: it acts like one without blocks, so a loader
    // that does not check for errors just finds nothing.
    const LWLoadState *in = load.state();
    EXPECT_EQ(in->findBlk(in->readData, Rows), 0u);
    char buf[4] = "xx";
    EXPECT_EQ(in->readStr(in->readData, buf, 4), -1);
    EXPECT_EQ(buf[0], '\0');
}

INSTANTIATE_TEST_SUITE_P(Inputs, StorageDamage, ::testing::ValuesIn(DamagedInputs),
                         [](const auto &info) { return std::string(info.param.name); });

// Damage inside a block shows only when the block is read; it ends that
// block's level and leaves the blocks around it readable.
TEST(StorageBinary, DamageInsideABlockStaysInsideIt) {
    // One damaged TEXT block followed by a good HAIR. The offsets count from the start of the
    // data, so the payload begins at 8. For the short child header the 8 bytes of the empty INNR
    // come on top, which gives 16.
    struct Case {
        const char *name;
        std::string payload;
        bool asBlocks;  // read as child blocks, else as a string
        const char *fragment;
        std::size_t offset;
    };
    const Case cases[] = {
        {"unterminated string", std::string("abc", 3), false, "block TEXT: unterminated string (3 bytes", 8},
        {"child past its parent", std::string("INNR\0\0\0\x09xx", 10), true,
         "block INNR claims 9 bytes but block TEXT has 2 left", 8},
        {"short child header", std::string("INNR\0\0\0\0IN", 10), true, "2 bytes left in block TEXT", 16},
        {"values read as blocks", std::string("\0\x05", 2), true, "truncated block header", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "TEXT";
        // Writes the payload size as four bytes, highest first. It is the true size, so TEXT
        // itself is well formed and the damage lies only in what it holds.
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((c.payload.size() >> shift) & 0xFF);
        bytes += c.payload;
        // The four bytes 3F 80 00 00 are the float 1.0, which is checked at the end to show that
        // HAIR was not touched.
        bytes += std::string("HAIR\0\0\0\x04\x3F\x80\0\0", 12);
        LoadSession load(bytes, StorageForm::Binary, "inner.bin");
        const LWLoadState *in = load.state();
        // Opening the session looks only at the top blocks. What TEXT holds is not decoded before
        // someone reads it, so no fault is known yet.
        EXPECT_FALSE(load.error());
        ASSERT_EQ(in->findBlk(in->readData, Rows), IdTEXT);
        if (c.asBlocks) {
            in->findBlk(in->readData, Rows);
            // In the case of the short header the first search succeeds and opens the empty INNR;
            // it has to be closed before the next search can meet the broken rest. In the other
            // cases the first search already failed and the depth is still 1.
            if (in->depth(in->readData) == 2) in->endBlk(in->readData);
            EXPECT_EQ(in->findBlk(in->readData, Rows), 0u);
        } else {
            char buf[8];
            EXPECT_EQ(in->readStr(in->readData, buf, 8), -1);
        }
        ASSERT_TRUE(load.error());
        EXPECT_NE(load.error()->what.find(c.fragment), std::string::npos) << load.error()->message();
        EXPECT_EQ(load.error()->pos.offset, c.offset);
        const std::string first = load.error()->message();
        in->endBlk(in->readData);
        ASSERT_EQ(in->findBlk(in->readData, Rows), IdHAIR);
        float one = 0;
        EXPECT_EQ(in->readFP(in->readData, &one, 1), 1);
        EXPECT_EQ(one, 1.0f);
        // Reading on without trouble neither clears nor replaces the recorded fault.
        EXPECT_EQ(load.error()->message(), first);
    }
}

// Walks whatever the load offers, trying every kind of read at every level.
void walkEverything(const LWLoadState *in, int depth) {
    // Unlike Rows this list has Skip too, so the walk enters every kind of block the samples
    // write.
    static const LWBlockIdent all[] = {{IdVALS, "Vals"}, {IdTEXT, "Text"}, {IdNEST, "Nest"}, {IdINNR, "Innr"},
                                       {IdHAIR, "IOR2"}, {IdSKIP, "Skip"}, {IdMODE, "Mode"}, {0, nullptr}};
    char raw[4], i1[4];
    std::int16_t i2[4];
    std::uint8_t u1[4];
    std::uint16_t u2[4];
    std::uint32_t u4[4];
    std::int32_t i4[4];
    float fp[4];
    double dp[4];
    char buf[16];
    // The answers of the reads are ignored, as damaged data may give any. What must hold is that
    // the depth is right at each level and that the walk comes to an end.
    while (in->findBlk(in->readData, all)) {
        EXPECT_EQ(in->depth(in->readData), depth + 1);
        in->readU1(in->readData, u1, 1);
        in->readI1(in->readData, i1, 1);
        in->readU2(in->readData, u2, 2);
        in->readID(in->readData, all);
        // The mixed sizes leave the position at odd places in binary, so the search for children
        // often starts in the middle of a value. That is wanted here: the reader must cope with
        // headers made of chance bytes.
        in->readStr(in->readData, buf, sizeof buf);
        in->readI2(in->readData, i2, 3);
        in->read(in->readData, raw, 3);
        in->readU4(in->readData, u4, 1);
        in->readI4(in->readData, i4, 4);
        in->readFP(in->readData, fp, 3);
        in->readDP(in->readData, dp, 4);
        // Damaged data can nest as it likes, so the walk goes no deeper than this; endBlk skips
        // what lies below.
        if (depth < 8) walkEverything(in, depth + 1);
        in->endBlk(in->readData);
    }
}

std::string sampleBytes(StorageForm form) {
    SaveSession save(form);
    writeSample(save.state());
    return save.bytes();
}

TEST(StorageDamage, EveryTruncationLoadsSafely) {
    for (const StorageForm form : {StorageForm::Text, StorageForm::Binary}) {
        const std::string whole = sampleBytes(form);
        // Top-level block ends in binary: cutting exactly there leaves valid data.
        std::vector<std::size_t> ends;
        if (form == StorageForm::Binary) {
            const ParseResult tree = parseBinary(whole, "whole");
            ASSERT_TRUE(tree.ok());
            // Where a top block's payload stops, the next header would begin. Data cut there is
            // shorter but whole, and no reader could tell that something is missing.
            for (const Block &b : tree.blocks) ends.push_back(b.payloadOffset + b.payload.size());
        }
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            SCOPED_TRACE(std::string(storageFormName(form)) + " cut at " + std::to_string(cut));
            const std::string part = whole.substr(0, cut);
            LoadSession load(part, form, "cut");
            if (form == StorageForm::Binary) {
                const bool atEnd = std::find(ends.begin(), ends.end(), cut) != ends.end();
                // Checked for binary only. Cut text is often valid too, since a line that loses
                // its last digits still holds a number. A cut at 0 counts as damage, because empty
                // input is a fault.
                EXPECT_EQ(load.error().has_value(), !atEnd);
            }
            walkEverything(load.state(), 0);
            // The walk closes all it opens, even where a fault broke off a level.
            EXPECT_EQ(load.state()->depth(load.state()->readData), 0);
            if (load.error()) {
                EXPECT_LE(load.error()->pos.offset, cut);
            }
            parse(part, form, "cut");
        }
    }
}

TEST(StorageDamage, RandomBytesAndFlippedBytesLoadSafely) {
    // A fixed seed makes a failing round come back on the next run with the same standard library.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const StorageForm form : {StorageForm::Text, StorageForm::Binary}) {
        const std::string whole = sampleBytes(form);
        for (int round = 0; round < 300; ++round) {
            std::string bytes;
            // Even rounds are pure noise of up to 255 bytes, odd rounds are the good sample with a
            // few bytes changed. Noise seldom passes the first check, while a changed sample gets
            // far into the reader before it goes wrong.
            if (round % 2 == 0) {
                bytes.resize(static_cast<std::size_t>(byte(rng)));
                for (char &c : bytes) c = static_cast<char>(byte(rng));
                // Every fourth round starts with a real id, so that the size field and what
                // follows get tested instead of the id being refused at once. The 8 bytes are a
                // full header.
                if (round % 4 == 0 && bytes.size() >= 8) bytes.replace(0, 4, "NEST");
            } else {
                bytes = whole;
                // One to four changes. The drawn number is multiplied by 7 because a single byte
                // reaches only index 255; this way the places run up to 1785 before the remainder
                // brings them into the data.
                for (int flips = 1 + byte(rng) % 4; flips > 0; --flips)
                    bytes[static_cast<std::size_t>(byte(rng)) * 7 % bytes.size()] = static_cast<char>(byte(rng));
            }
            LoadSession load(bytes, form, "noise");
            walkEverything(load.state(), 0);
            if (load.error()) {
                EXPECT_LE(load.error()->pos.offset, bytes.size());
            }
            const ParseResult tree = parse(bytes, form, "noise");
            // The top parse leaves payloads undecoded, so their children are parsed separately
            // here. The result is dropped: a fault is allowed, a crash is not.
            if (tree.ok() && form == StorageForm::Binary)
                for (const Block &b : tree.blocks) parseBinaryChildren(b);
        }
    }
}

// ------------------------------------------------------------ saving

TEST(StorageSave, MisuseIsRecordedAndTheNestingStaysPaired) {
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas below may capture nothing. This is why word and
        // spaced are static: static objects can be used without a capture.
        void (*run)(const LWSaveState *);
        const char *fragment;
    };
    static const std::uint16_t word = 1;
    // The blank makes the token useless in text, where it would read as a token and a value.
    static const LWBlockIdent spaced = {IdSKIP, "two words"};
    const Case cases[] = {
        {"value outside a block", [](const LWSaveState *s) { s->writeU2(s->writeData, &word, 1); },
         "writeU2 outside any block"},
        {"end without begin", [](const LWSaveState *s) { s->endBlk(s->writeData); }, "endBlk with no block open"},
        {"null row",
         [](const LWSaveState *s) {
             s->beginBlk(s->writeData, nullptr, 1);
             // The matching endBlk is called even though beginBlk got no row, as a plug-in saver
             // would do. The fault reported must be the missing row and not an end without a
             // begin.
             s->endBlk(s->writeData);
         },
         "beginBlk without a row"},
        {"negative count",
         [](const LWSaveState *s) {
             s->beginBlk(s->writeData, row(IdVALS), 1);
             s->writeU2(s->writeData, &word, -2);
             s->endBlk(s->writeData);
         },
         "negative count"},
        {"null string",
         [](const LWSaveState *s) {
             s->beginBlk(s->writeData, row(IdTEXT), 1);
             s->writeStr(s->writeData, nullptr);
             s->endBlk(s->writeData);
         },
         "writeStr without a string"},
        {"value after a child",
         [](const LWSaveState *s) {
             s->beginBlk(s->writeData, row(IdNEST), 0);
             s->beginBlk(s->writeData, row(IdINNR), 1);
             s->endBlk(s->writeData);
             // The child before it is closed, so Nest is the open block again; the value is
             // refused because of its place and not because nothing is open.
             s->writeU2(s->writeData, &word, 1);
             s->endBlk(s->writeData);
         },
         "after a nested block in Nest"},
        {"child in a leaf",
         [](const LWSaveState *s) {
             s->beginBlk(s->writeData, row(IdVALS), 1);
             s->beginBlk(s->writeData, row(IdINNR), 1);
             s->endBlk(s->writeData);
             s->endBlk(s->writeData);
         },
         "opened inside leaf block Vals"},
        {"left open", [](const LWSaveState *s) { s->beginBlk(s->writeData, row(IdNEST), 0); }, "Nest left open"},
        {"token unfit for text",
         [](const LWSaveState *s) {
             s->beginBlk(s->writeData, &spaced, 1);
             s->endBlk(s->writeData);
         },
         "no valid text token ('two words')"},
        {"identifier without a row",
         [](const LWSaveState *s) {
             s->beginBlk(s->writeData, row(IdMODE), 1);
             s->writeID(s->writeData, nullptr);
             s->endBlk(s->writeData);
         },
         "writeID without a row"},
        {"identifier of id 0",
         [](const LWSaveState *s) {
             // Id 0 marks the end of a row list, so an identifier stored with it could not be
             // matched by any list on loading.
             static const LWBlockIdent end = {0, "End"};
             s->beginBlk(s->writeData, row(IdMODE), 1);
             s->writeID(s->writeData, &end);
             s->endBlk(s->writeData);
         },
         "writeID with id 0 (token End)"},
        {"identifier outside a block", [](const LWSaveState *s) { s->writeID(s->writeData, row(IdHAIR)); },
         "writeID outside any block"},
        {"identifier token unfit for text",
         [](const LWSaveState *s) {
             s->beginBlk(s->writeData, row(IdMODE), 1);
             s->writeID(s->writeData, &spaced);
             s->endBlk(s->writeData);
         },
         "identifier SKIP whose token ('two words') is no valid text word"},
        {"raw bytes in text",
         [](const LWSaveState *s) {
             s->beginBlk(s->writeData, row(IdVALS), 1);
             s->write(s->writeData, "xy", 2);
             s->endBlk(s->writeData);
         },
         "write (raw bytes) in text storage"},
        {"signed values with a negative count",
         [](const LWSaveState *s) {
             static const std::int16_t medium = 1;
             s->beginBlk(s->writeData, row(IdVALS), 1);
             s->writeI2(s->writeData, &medium, -1);
             s->endBlk(s->writeData);
         },
         "writeI2 with a negative count"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SaveSession save(StorageForm::Text);
        c.run(save.state());
        // The result is not needed, but the call is: a block left open can only be noticed when
        // the output is made.
        save.bytes();
        ASSERT_TRUE(save.error());
        EXPECT_NE(save.error()->what.find(c.fragment), std::string::npos) << save.error()->message();
        // A save has no place in any data to point to, so the message is just the prefix and the
        // fault.
        EXPECT_EQ(save.error()->message(), "save: " + save.error()->what);
    }
}

TEST(StorageSave, TextBlocksHaveNoBinaryIds) {
    const ParseResult tree = parseText("Vals 1\n", "t.txt");
    ASSERT_TRUE(tree.ok());
    try {
        serializeBinary(tree.blocks);
        // FAIL leaves the test by returning and not by throwing, so it cannot end up in the catch
        // below and pass for the expected fault.
        FAIL() << "serialised a block without an id";
    } catch (const StorageError &e) {
        EXPECT_EQ(std::string(e.what()), "t.txt:1:1: block Vals has no binary id");
    }
}

// ------------------------------------------------------------ tree API

TEST(StorageTree, BuildsWalksAndNamesFaultsWithTheirPlace) {
    BlockList scene;
    // Camera is filled before Network is added and not used afterwards, so it does not matter
    // whether a growing list moves its blocks.
    Block &camera = scene.emplace_back("Camera");
    camera.add("Position").addDouble(0).addDouble(1.5).addDouble(-4);
    camera.add("Lens").addString("wide").addFloat(35.0f).addU2(1);
    Block &network = scene.emplace_back("Network");
    // add gives back the new child and the value calls give back the block they were called on.
    // The chain therefore puts Flag inside Node, while camera.add called twice makes two
    // neighbours.
    network.add("Node").addString("Qel_LAMB").add("Flag").addU2(3);
    const std::string text = serializeText(scene);
    EXPECT_EQ(text, "Camera {\n"
                    "  Position 0 1.5 -4\n"
                    "  Lens \"wide\" 35 1\n"
                    "}\n"
                    "Network {\n"
                    "  Node \"Qel_LAMB\" {\n"
                    "    Flag 3\n"
                    "  }\n"
                    "}\n");

    const ParseResult parsed = parseText(text, "scene.txt");
    ASSERT_TRUE(parsed.ok());
    const Block &cam = parsed.blocks[0];
    EXPECT_EQ(cam.get("Position").getDouble(1), 1.5);
    const Block &lens = cam.get("Lens");
    lens.expectValues(3);
    EXPECT_EQ(lens.getString(0), "wide");
    EXPECT_EQ(lens.getFloat(1), 35.0f);
    EXPECT_TRUE(lens.getBool(2));
    // find answers null for a block that may be absent, whereas get throws. A caller picks between
    // them by whether the block is required.
    EXPECT_EQ(cam.find("Missing"), nullptr);
    EXPECT_EQ(parsed.blocks[1].findAll("Node").size(), 1u);

    // Runs the call and turns its exception into text, so that each check below fits on one line.
    // "no fault" stands for a call that did not throw.
    auto message = [](auto &&call) {
        try {
            call();
        } catch (const StorageError &e) {
            return std::string(e.what());
        }
        return std::string("no fault");
    };
    EXPECT_EQ(message([&] { cam.get("Target"); }), "scene.txt:1:1: no Target block in Camera");
    EXPECT_EQ(message([&] { lens.getString(1); }), "scene.txt:3:15: Lens value 2: expected a string, found 35");
    EXPECT_EQ(message([&] { lens.getU1(0); }),
              "scene.txt:3:8: Lens value 1: expected a number (u1), found a string");
    EXPECT_EQ(message([&] { cam.get("Position").getI4(1); }),
              "scene.txt:2:14: Position value 2: value 1.5 is not a whole number that fits i4");
    EXPECT_EQ(message([&] { lens.value(3); }), "scene.txt:3:3: Lens has 3 values, value 4 is missing");
    EXPECT_EQ(message([&] { lens.expectValues(1, 2); }), "scene.txt:3:3: Lens takes 1 to 2 values, found 3");
    // 0 and 1 are the only numbers taken as a switch. Other numbers are refused and not treated as
    // true, as 1.5 shows in the next check.
    EXPECT_EQ(message([&] { cam.get("Position").getBool(0); }), "no fault");
    EXPECT_EQ(message([&] { cam.get("Position").getBool(1); }),
              "scene.txt:2:14: Position value 2: expected 0 or 1, found 1.5");
}

TEST(StorageTree, ANodesInlineBlocksLoadThroughTheLoadState) {
    const ParseResult parsed = parseText("Node \"Qel_LAMB\" {\n"
                                         "  Skip 1\n"
                                         "  IOR2 0.5 0.25 1 2\n"
                                         "  Vals 2\n"
                                         "}\n",
                                         "scene.txt");
    ASSERT_TRUE(parsed.ok());
    // The node's children act as the top level for this session, so a loader sees its own blocks
    // at once and knows nothing of the Node around them. Skip is passed over, as Rows does not
    // list it.
    LoadSession load(parsed.blocks[0].children, "scene.txt");
    const LWLoadState *in = load.state();
    EXPECT_EQ(in->ioMode, LWIO_ASCII);
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdHAIR);
    float hair[4] = {};
    EXPECT_EQ(in->readFP(in->readData, hair, 4), 4);
    EXPECT_EQ(hair[1], 0.25f);
    in->endBlk(in->readData);
    ASSERT_EQ(in->findBlk(in->readData, Rows), IdVALS);
    char buf[4];
    EXPECT_EQ(in->readStr(in->readData, buf, 4), -1);
    ASSERT_TRUE(load.error());
    EXPECT_EQ(load.error()->message(), "scene.txt:4:8: block Vals value 1: expected a string, found number 2");
}

TEST(StorageTree, BinaryChildrenDecodeOnDemand) {
    const std::string bytes = sampleBytes(StorageForm::Binary);
    const ParseResult top = parseBinary(bytes, "sample.bin");
    ASSERT_TRUE(top.ok());
    ASSERT_EQ(top.blocks.size(), 5u);
    // Nest is the third block that writeSample writes, and the index follows that order.
    const Block &nest = top.blocks[2];
    EXPECT_EQ(nest.id, IdNEST);
    // NEST holds a u2 before its children, so its payload does not frame as
    // blocks from its start; the fault names the place in the whole data.
    const ParseResult children = parseBinaryChildren(nest);
    ASSERT_FALSE(children.ok());
    EXPECT_EQ(children.error->pos.offset, nest.payloadOffset);
    Block tail = nest;
    // Takes off the two bytes of the u2, after which the payload starts with a child header.
    // payloadOffset has to move by the same 2, or all positions found in the children would be
    // off.
    tail.payload = nest.payload.substr(2);
    tail.payloadOffset += 2;
    const ParseResult inner = parseBinaryChildren(tail);
    ASSERT_TRUE(inner.ok()) << inner.error->message();
    ASSERT_EQ(inner.blocks.size(), 2u);
    EXPECT_EQ(inner.blocks[0].id, IdINNR);
    EXPECT_EQ(inner.blocks[1].id, IdNEST);
    // The first child takes 12 bytes, a header of 8 and one float of 4, so the second begins
    // there.
    EXPECT_EQ(inner.blocks[1].pos.offset, tail.payloadOffset + 12);
}

TEST(StorageTree, HelpersForIdsTokensAndForms) {
    EXPECT_EQ(packId("FLAG"), 0x464C4147u);
    // Anything but four non-zero characters gives 0, which no row can use as its id; the length
    // alone is not enough, as the NUL in the next check shows.
    EXPECT_EQ(packId("FLA"), 0u);
    EXPECT_EQ(packId(std::string("FL\0G", 4)), 0u);
    EXPECT_EQ(idText(LWID_('H', 'A', 'I', 'R')), "HAIR");
    // Bytes that cannot be printed are shown as hex, so that even a damaged id can be put in a
    // message: 41 00 01 42 becomes A, two escapes and B.
    EXPECT_EQ(idText(0x41000142u), "A\\x00\\x01B");
    EXPECT_TRUE(tokenValid("IOR2"));
    EXPECT_TRUE(tokenValid("_x"));
    EXPECT_FALSE(tokenValid("2x"));
    EXPECT_FALSE(tokenValid("a b"));
    EXPECT_FALSE(tokenValid(""));
    // Bytes above 0x7F pass through unchanged, which keeps UTF-8 text readable, while 0x7F itself
    // is escaped like the control bytes below the blank.
    EXPECT_EQ(quoteString("a\"\\\n\x01\x7f\xC3\xA9"), "\"a\\\"\\\\\\n\\x01\\x7F\xC3\xA9\"");
    struct Case {
        std::string bytes;
        StorageForm form;
    };
    // Text may hold tabs and line ends, so those alone must not count as binary, and empty input
    // counts as text. The last entry is a bare header that claims 0x100 = 256 bytes and has none:
    // the form is recognised even if the data is cut short.
    const Case forms[] = {
        {"Flag 3\n", StorageForm::Text},
        {"", StorageForm::Text},
        {"\tNest {\r\n", StorageForm::Text},
        {std::string("FLAG\0\0\0\x02\0\x03", 10), StorageForm::Binary},
        {std::string("FILT\0\0\x01\0", 8), StorageForm::Binary},
    };
    for (const Case &c : forms) EXPECT_EQ(detectForm(c.bytes), c.form) << c.bytes;
}

} // namespace
