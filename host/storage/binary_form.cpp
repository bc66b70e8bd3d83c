// Binary form of the block tree: serialiser, and a parser that frames one
// level of blocks at a time (a payload is decoded only when asked for).
#include <limits>
#include <memory>

#include "storage/binary_codec.h"
#include "storage/storage.h"

namespace qelhost {

namespace {

// Turns a block tree into big-endian bytes, and such bytes back into blocks. Writing recurses
// depth first, each header followed by the block's values and then its children, and throws
// StorageError at the first thing binary cannot hold. Reading checks the headers of a single level
// and keeps each payload as raw bytes; parseBinaryChildren frames those bytes later with the same
// code. Offsets are passed down with them, so a fault in a nested block still gives its place in
// the whole input. Framing faults come back in the ParseResult and are not thrown.
void writeValue(const Block &b, const Value &v, std::string &out) {
    switch (v.kind) {
    case ValueKind::U1: out += static_cast<char>(v.u & 0xFF); break;
    case ValueKind::U2: binary::put16(out, static_cast<std::uint16_t>(v.u)); break;
    case ValueKind::U4: binary::put32(out, v.u); break;
    case ValueKind::I1: out += static_cast<char>(static_cast<std::uint8_t>(v.i & 0xFF)); break;
    case ValueKind::I2: binary::put16(out, static_cast<std::uint16_t>(v.i & 0xFFFF)); break;
    case ValueKind::I4: binary::put32(out, static_cast<std::uint32_t>(v.i)); break;
    case ValueKind::Float: binary::put32(out, binary::floatBits(v.f)); break;
    case ValueKind::Double: binary::put64(out, binary::doubleBits(v.d)); break;
    case ValueKind::String:
        // A reader takes the first NUL as the end of the string, so text after an inner NUL would
        // be misread.
        if (v.text.find('\0') != std::string::npos)
            throw StorageError(b.fault("block " + b.label() + " holds a string with a NUL byte", v));
        out += v.text;
        out += '\0';
        // The size counts the terminator: "ab" takes 3 bytes and gets a pad, "abc" takes 4 and
        // gets none.
        if ((v.text.size() + 1) % 2 != 0) out += '\0';
        break;
    case ValueKind::Id:
        if (v.u == 0)
            throw StorageError(b.fault("block " + b.label() + " identifier " + v.text +
                                           " was read from text and has no binary id",
                                       v));
        binary::put32(out, v.u);
        break;
    case ValueKind::Number:
        throw StorageError(b.fault("block " + b.label() + " value " + v.text +
                                       " was read from text and has no binary kind",
                                   v));
    }
}

void writeBlock(const Block &b, std::string &out) {
    // frameBlocks refuses unprintable ids too, so a block let through here can be framed again.
    if (b.id == 0 || !idPrintable(b.id))
        throw StorageError(b.fault("block " + b.label() +
                                   (b.id == 0 ? " has no binary id" : " has an id that is not four printable characters")));
    binary::put32(out, b.id);
    const std::size_t sizeAt = out.size();
    // The payload's length is known only once it is written, so a zero holds the place until
    // patch32 fills it in.
    binary::put32(out, 0);
    const std::size_t start = out.size();
    // A payload nobody decoded is copied as it stands, so it survives a load and save byte for
    // byte.
    if (b.undecoded) {
        out += b.payload;
    } else {
        for (const Value &v : b.values) writeValue(b, v, out);
        for (const Block &c : b.children) writeBlock(c, out);
    }
    const std::size_t size = out.size() - start;
    if (size > std::numeric_limits<std::uint32_t>::max())
        throw StorageError(b.fault("block " + b.label() + " is larger than 4 GiB"));
    binary::patch32(out, sizeAt, static_cast<std::uint32_t>(size));
}

// Frames the blocks of bytes[0, size), which start at `base` in the source.
ParseResult frameBlocks(std::string_view bytes, std::size_t base, const std::shared_ptr<const std::string> &source,
                        const std::string &enclosing) {
    ParseResult result;
    auto fail = [&](std::size_t at, std::string what) {
        StorageFault f;
        f.source = *source;
        f.form = StorageForm::Binary;
        f.pos.offset = base + at;
        f.what = std::move(what);
        result.error = std::move(f);
        result.blocks.clear();
        return result;
    };
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t left = bytes.size() - at;
        if (left < binary::HeaderSize)
            return fail(at, "truncated block header: " + std::to_string(left) + " byte" + (left == 1 ? "" : "s") +
                                " left in " + enclosing + ", a header takes 8");
        const std::uint32_t id = binary::get32(bytes.data() + at);
        const std::uint32_t size = binary::get32(bytes.data() + at + 4);
        if (!idPrintable(id))
            return fail(at, "block id " + idText(id) + " is not four printable characters");
        // Comparing with left - HeaderSize avoids a sum that could overflow, and the header check
        // above keeps the subtraction from wrapping. With 20 bytes left, a size of 12 is the
        // largest accepted.
        if (size > left - binary::HeaderSize)
            return fail(at, "block " + idText(id) + " claims " + std::to_string(size) + " bytes but " + enclosing +
                                " has " + std::to_string(left - binary::HeaderSize) + " left");
        Block b;
        b.id = id;
        b.source = source;
        b.pos.offset = base + at;
        b.undecoded = true;
        b.payload = std::string(bytes.substr(at + binary::HeaderSize, size));
        b.payloadOffset = base + at + binary::HeaderSize;
        result.blocks.push_back(std::move(b));
        // An empty block still moves on by 8, so the loop ends.
        at += binary::HeaderSize + size;
    }
    return result;
}

} // namespace

std::string serializeBinary(const BlockList &blocks) {
    std::string out;
    for (const Block &b : blocks) writeBlock(b, out);
    return out;
}

ParseResult parseBinary(std::string_view bytes, std::string source) {
    auto name = std::make_shared<const std::string>(std::move(source));
    if (bytes.empty()) {
        ParseResult result;
        StorageFault f;
        f.source = *name;
        f.form = StorageForm::Binary;
        f.what = "empty input (no blocks)";
        result.error = std::move(f);
        return result;
    }
    return frameBlocks(bytes, 0, name, "the data");
}

// An undecoded payload is framed from its first byte, so it must hold blocks only; a value in
// front would be taken for a header. An empty payload gives no blocks and no fault, unlike empty
// input to parseBinary.
ParseResult parseBinaryChildren(const Block &block) {
    if (!block.undecoded) {
        ParseResult result;
        result.blocks = block.children;
        return result;
    }
    auto name = block.source ? block.source : std::make_shared<const std::string>();
    return frameBlocks(block.payload, block.payloadOffset, name, "block " + idText(block.id));
}

} // namespace qelhost
