// Block-structured scene storage of the reference host.
//
// Everything the host stores (a node's settings, and the scene files built on
// top of them) is a tree of blocks. A block has a 4-character id, a token, a
// leaf flag, a sequence of typed values and child blocks. Two forms map to the
// same tree:
//
//  - text: one block per line, its token followed by its values; a block that
//    holds children ends its line with '{', the children follow indented, and
//    a '}' line closes it. Strings are quoted, numbers are printed so that they
//    read back exactly, a block identifier stored as a value is its row's
//    token, a bare word. '#' starts a comment outside strings.
//
//      Flag 3
//      Filt "key;-fill*"
//      Mode Linear
//      Colr {
//        Valu 1 0.5 0.25
//      }
//
//  - binary: each block is its 4-character id, a 32-bit big-endian payload
//    size and the payload: values (big-endian integers, IEEE floats, strings
//    null-terminated and padded to an even length, identifiers as their four
//    characters, raw bytes as they are) or nested blocks. Nothing in the bytes
//    says which, so the reader decides by how it reads: looking for blocks
//    inside a block treats its payload as blocks, reading values treats it as
//    values.
//
// SaveSession gives a module an LWSaveState that builds a tree; LoadSession
// gives it an LWLoadState over bytes of either form (or over a tree already
// parsed, such as a node's blocks inside a scene file). In text, a load finds
// blocks by the rows' tokens, in binary by their ids; either way it answers
// the row's id.
//
// Raw bytes (LWSaveState.write, LWLoadState.read) exist in binary storage
// only: a binary save keeps them as u1 values, byte for byte; a text save
// writes nothing for them and records the misuse as a fault, and a read of
// raw bytes from text answers 0 (nothing is raw in text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "lwio.h"

namespace qelhost {

enum class StorageForm { Binary, Text };

// Answers "binary" or "text".
const char *storageFormName(StorageForm form);

// Tells the form of stored bytes: a binary block header carries its size in
// bytes that text never holds (control bytes other than tab, CR and LF), so
// anything whose first eight bytes are all text is taken as text.
StorageForm detectForm(std::string_view bytes);

// The well-known image file a file's first bytes say it is ("PNG", "EXR",
// "JPEG", "GIF", "TIFF" or "WebP"), or "" for any other bytes: readers of
// blocks say "this is a PNG image" rather than what its header is not.
std::string imageKindOf(std::string_view bytes);

// Where something is in its source: the byte offset always, and for text also
// the 1-based line and column (column counted in bytes).
struct SourcePos {
    std::size_t offset = 0;
    int line = 0;
    int column = 0;
};

// A fault in stored data or in the use of the tree, with its place.
struct StorageFault {
    std::string source;  // a file name or a description of where the bytes came from
    StorageForm form = StorageForm::Text;
    SourcePos pos;
    bool hasPos = true;   // false for faults that have no place in the bytes
    std::string what;     // the fault itself, without its place

    // "scene.lws:3:14: unterminated string" (text),
    // "node.bin: byte 12: ..." (binary), "source: ..." without a place.
    std::string message() const;
};

// Thrown by the C++ tree API (lookups, typed access, serialising a tree that
// cannot be written in a form). The LWLoadState and LWSaveState callbacks
// never throw; they record faults instead.
class StorageError : public std::runtime_error {
public:
    explicit StorageError(StorageFault fault);
    const StorageFault &fault() const { return fault_; }

private:
    StorageFault fault_;
};

enum class ValueKind : std::uint8_t {
    U1,
    U2,
    U4,
    I1,
    I2,
    I4,
    Float,
    Double,
    String,
    // A block identifier stored as a value: its id (binary) and its token
    // (text). One parsed from text has only the token, one from binary only
    // the id.
    Id,
    // A number read from text: its kind is decided when it is read, from the
    // literal, which is kept as written.
    Number,
};

// Answers "u1", "u2", "u4", "i1", "i2", "i4", "float", "double", "string",
// "id" or "number".
const char *valueKindName(ValueKind kind);

struct Value {
    ValueKind kind = ValueKind::U4;
    std::uint32_t u = 0;  // U1, U2, U4; the id of an Id (0 when read from text)
    std::int32_t i = 0;   // I1, I2, I4
    float f = 0.0f;       // Float
    double d = 0.0;       // Double
    std::string text;     // String contents, the token of an Id, or the literal of a Number
    SourcePos pos;        // where a parsed value stood

    static Value u1(std::uint8_t v);
    static Value u2(std::uint16_t v);
    static Value u4(std::uint32_t v);
    static Value i1(std::int8_t v);
    static Value i2(std::int16_t v);
    static Value i4(std::int32_t v);
    static Value f4(float v);
    static Value f8(double v);
    static Value str(std::string v);
    static Value ident(std::uint32_t id, std::string token);
    static Value number(std::string literal);

    bool isNumeric() const { return kind != ValueKind::String; }
};

// Converts a value to the kind asked for. Integers must be exact and in range
// (a float that holds a whole number converts, 1.5 does not); floats take the
// nearest representable value; strings and identifiers convert to nothing
// numeric. On failure answers false and says why in `why`.
bool convertValue(const Value &v, std::uint8_t &out, std::string &why);
bool convertValue(const Value &v, std::uint16_t &out, std::string &why);
bool convertValue(const Value &v, std::uint32_t &out, std::string &why);
bool convertValue(const Value &v, std::int8_t &out, std::string &why);
bool convertValue(const Value &v, std::int16_t &out, std::string &why);
bool convertValue(const Value &v, std::int32_t &out, std::string &why);
bool convertValue(const Value &v, std::int64_t &out, std::string &why);
bool convertValue(const Value &v, float &out, std::string &why);
bool convertValue(const Value &v, double &out, std::string &why);

// Text form of one number, shortest that reads back to the same value. A
// NaN is written with its whole bit pattern, "nan(0x7fc00001)" for a float
// and "nan(0xffffffffffff176d)" for a double, so that its sign and payload
// survive a trip through the text form; infinities are "inf" and "-inf".
std::string formatFloat(float v);
std::string formatDouble(double v);
// Reads a NaN spelled as formatFloat (8 hex digits) or formatDouble (16)
// write it; false for any other text.
bool nanBits(std::string_view text, int digits, std::uint64_t &bits);
// A string quoted for text, with \" \\ \n \r \t and \xHH for other control
// bytes; bytes from 0x80 up pass as they are.
std::string quoteString(std::string_view s);
// For messages: the text quoted as quoteString does, cut after `most` bytes
// (at a character boundary) with its whole length said, so that a huge text
// never floods a message.
std::string quotePrefix(std::string_view s, std::size_t most = 40);
// A value as the text form writes it (also how messages show it).
std::string spellValue(const Value &v);

// Packs a 4-character id ("FLAG" -> 0x464C4147); answers 0 unless the text
// is exactly four printable characters.
std::uint32_t packId(std::string_view chars);
// Four characters of an id; unprintable bytes are shown as \xHH.
std::string idText(std::uint32_t id);
// True when every byte of the id is printable ASCII.
bool idPrintable(std::uint32_t id);
// True when the token can stand at the start of a text line:
// a letter or '_', then letters, digits or '_'.
bool tokenValid(std::string_view token);

class Block {
public:
    std::uint32_t id = 0;  // 0 for blocks parsed from text
    std::string token;     // empty for blocks parsed from binary
    bool leaf = true;      // text writes braces only for non-leaf blocks
    std::vector<Value> values;
    std::vector<Block> children;
    SourcePos pos;  // where the block starts in its source
    std::shared_ptr<const std::string> source;  // its source's name, for messages

    // A block parsed from binary keeps its payload undecoded until someone
    // asks for children (parseBinaryChildren) or reads it through a load.
    bool undecoded = false;
    std::string payload;
    std::size_t payloadOffset = 0;

    Block() = default;
    explicit Block(std::string tok, std::uint32_t blockId = 0, bool isLeaf = true);

    // Building. Each answers the block, so calls chain:
    //   Block("Camera").add("Lens").addDouble(35.0);
    Block &addU1(std::uint8_t v);
    Block &addU2(std::uint16_t v);
    Block &addU4(std::uint32_t v);
    Block &addI4(std::int32_t v);
    Block &addFloat(float v);
    Block &addDouble(double v);
    Block &addString(std::string v);
    Block &addValue(Value v);
    // Adds a child (the block stops being a leaf) and answers the child.
    Block &add(Block child);
    Block &add(std::string tok, std::uint32_t blockId = 0);

    // Walking.
    // The first child with the token, or null.
    const Block *find(std::string_view tok) const;
    Block *find(std::string_view tok);
    // The first child with the token; throws "no <tok> block in <token>".
    const Block &get(std::string_view tok) const;
    // Every child with the token, in order.
    std::vector<const Block *> findAll(std::string_view tok) const;

    // Typed value access; each throws a StorageError that names the block,
    // the value and the place when the value is missing or does not fit.
    std::size_t valueCount() const { return values.size(); }
    const Value &value(std::size_t index) const;
    double getDouble(std::size_t index) const;
    float getFloat(std::size_t index) const;
    std::int32_t getI4(std::size_t index) const;
    std::uint32_t getU4(std::size_t index) const;
    std::uint16_t getU2(std::size_t index) const;
    std::uint8_t getU1(std::size_t index) const;
    bool getBool(std::size_t index) const;  // a whole number 0 or 1
    const std::string &getString(std::size_t index) const;
    // Throws unless the block holds between `least` and `most` values.
    void expectValues(std::size_t least, std::size_t most) const;
    void expectValues(std::size_t count) const { expectValues(count, count); }

    // A fault placed at this block (or at one of its values).
    StorageFault fault(std::string what) const;
    StorageFault fault(std::string what, const Value &at) const;
    // How the block is named in messages: its token, else its id.
    std::string label() const;
};

using BlockList = std::vector<Block>;

// A parse answers the blocks read and the first fault; on a fault the blocks
// are empty.
struct ParseResult {
    BlockList blocks;
    std::optional<StorageFault> error;
    bool ok() const { return !error; }
};

// Nesting deeper than this is taken as a fault of the data.
inline constexpr int MaxNesting = 256;
// Longest line of the text form, in bytes.
inline constexpr std::size_t MaxTextLineBytes = std::size_t(1) << 20;



ParseResult parseText(std::string_view bytes, std::string source);
// Parses the top-level blocks of binary bytes; their payloads stay undecoded.
ParseResult parseBinary(std::string_view bytes, std::string source);
// Decodes an undecoded binary block's payload as child blocks (undecoded in
// their turn).
ParseResult parseBinaryChildren(const Block &block);
ParseResult parse(std::string_view bytes, StorageForm form, std::string source);

// Serialising throws a StorageError when the tree cannot be written in the
// form: in text, a block or an identifier value whose token is not valid, or
// a payload that is undecoded binary; in binary, a block whose id is 0 or not
// printable, an identifier value without an id, or a payload over 4 GiB. Values must come before children in binary; text keeps
// them on the block's own line, so both forms see the same order.
std::string serializeText(const BlockList &blocks);
std::string serializeBinary(const BlockList &blocks);
std::string serialize(const BlockList &blocks, StorageForm form);

// A module's save: beginBlk/endBlk/write* build a tree that can afterwards be
// serialised in either form. Misuse (a value outside any block, endBlk with
// nothing open, a null row or string, a row with id 0, a negative count, a
// value after a nested block, raw bytes in text) is recorded as a fault and
// otherwise ignored.
class SaveSession {
public:
    explicit SaveSession(StorageForm form);
    SaveSession(const SaveSession &) = delete;
    SaveSession &operator=(const SaveSession &) = delete;

    const LWSaveState *state() const { return &state_; }
    StorageForm form() const { return form_; }

    // The blocks saved so far; blocks still open appear as they are.
    const BlockList &blocks() const { return blocks_; }
    // The tree in the session's form, or in the one asked for. A tree that
    // cannot be written in that form gives "" and records the fault.
    std::string bytes();
    std::string bytes(StorageForm form);

    // The first fault, including a block left open when bytes() was asked.
    const std::optional<StorageFault> &error() const { return error_; }
    int openBlocks() const { return static_cast<int>(open_.size()); }

private:
    static void beginBlkCb(void *data, const LWBlockIdent *row, std::int32_t leaf);
    static void endBlkCb(void *data);
    static std::int32_t depthCb(void *data);
    static void writeCb(void *data, const char *buf, std::int32_t n);
    static void writeI1Cb(void *data, const char *vals, std::int32_t n);
    static void writeI2Cb(void *data, const std::int16_t *vals, std::int32_t n);
    static void writeU1Cb(void *data, const std::uint8_t *vals, std::int32_t n);
    static void writeU2Cb(void *data, const std::uint16_t *vals, std::int32_t n);
    static void writeU4Cb(void *data, const std::uint32_t *vals, std::int32_t n);
    static void writeI4Cb(void *data, const std::int32_t *vals, std::int32_t n);
    static void writeFPCb(void *data, const float *vals, std::int32_t n);
    static void writeDPCb(void *data, const double *vals, std::int32_t n);
    static void writeStrCb(void *data, const char *str);
    static void writeIDCb(void *data, const LWBlockIdent *row);

    template <typename T, typename Make>
    void writeValues(const char *what, const T *vals, std::int32_t n, Make make);
    Block *current();
    void fail(std::string what);

    StorageForm form_;
    LWSaveState state_{};
    BlockList blocks_;
    std::vector<std::size_t> open_;  // child index path of the open blocks
    std::optional<StorageFault> error_;
};

// A module's load over stored bytes or a parsed tree. findBlk, endBlk, depth
// and read* follow LWLoadState. Faults never stop the callbacks from
// answering: a fault in the framing of a level ends that level (findBlk
// answers 0 there), a value that does not fit what is read answers -1
// (readID: 0), and error() keeps the first fault.
//
// readID reads one identifier value: in binary its four bytes, in text a
// bare word matched against the rows' tokens. It answers the id of the row it
// names, or 0 when it names none of the list (the value is read either way),
// when the block has no value left, or when the list is null (nothing read).
class LoadSession {
public:
    LoadSession(std::string bytes, StorageForm form, std::string sourceName);
    // Over blocks already parsed from text (for example a node's blocks
    // inside a scene file); the blocks are copied.
    LoadSession(const BlockList &blocks, std::string sourceName);
    LoadSession(const LoadSession &) = delete;
    LoadSession &operator=(const LoadSession &) = delete;
    ~LoadSession();

    const LWLoadState *state() const { return &state_; }
    StorageForm form() const { return form_; }
    const std::optional<StorageFault> &error() const { return error_; }
    // endBlk calls made with no block open (the caller's mistake, not the
    // data's); they are otherwise ignored.
    int strayEnds() const { return strayEnds_; }

private:
    struct Level;

    static std::uint32_t findBlkCb(void *data, const LWBlockIdent *list);
    static void endBlkCb(void *data);
    static std::int32_t depthCb(void *data);
    static std::int32_t readCb(void *data, char *buf, std::int32_t n);
    static std::int32_t readI1Cb(void *data, char *vals, std::int32_t n);
    static std::int32_t readI2Cb(void *data, std::int16_t *vals, std::int32_t n);
    static std::int32_t readU1Cb(void *data, std::uint8_t *vals, std::int32_t n);
    static std::int32_t readU2Cb(void *data, std::uint16_t *vals, std::int32_t n);
    static std::int32_t readU4Cb(void *data, std::uint32_t *vals, std::int32_t n);
    static std::int32_t readI4Cb(void *data, std::int32_t *vals, std::int32_t n);
    static std::int32_t readFPCb(void *data, float *vals, std::int32_t n);
    static std::int32_t readDPCb(void *data, double *vals, std::int32_t n);
    static std::int32_t readStrCb(void *data, char *buf, std::int32_t bufSize);
    static std::uint32_t readIDCb(void *data, const LWBlockIdent *list);

    void init();
    std::uint32_t findBlk(const LWBlockIdent *list);
    // Reads values of kind T, stored into Out (a char for 1-byte signed ones).
    template <typename T, typename Out = T>
    std::int32_t readNumbers(Out *vals, std::int32_t n);
    std::int32_t readRaw(char *buf, std::int32_t n);
    std::int32_t readStr(char *buf, std::int32_t bufSize);
    std::uint32_t readID(const LWBlockIdent *list);
    void fail(const SourcePos &pos, std::string what);

    StorageForm form_;
    std::string source_;
    std::string bytes_;   // binary
    BlockList blocks_;    // text
    std::vector<Level> levels_;
    LWLoadState state_{};
    std::optional<StorageFault> error_;
    int strayEnds_ = 0;
};

} // namespace qelhost
