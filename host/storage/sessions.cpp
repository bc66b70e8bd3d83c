// The host's LWSaveState and LWLoadState.
#include <cstring>
#include <limits>

#include "storage/binary_codec.h"
#include "storage/storage.h"

namespace qelhost {

// ---------------------------------------------------------------- saving

// Every slot of the state is served, so the record holds no trap.
SaveSession::SaveSession(StorageForm form) : form_(form) {
    state_.ioMode = form == StorageForm::Binary ? LWIO_BINARY : LWIO_ASCII;
    // The callbacks get this pointer back as their data argument and cast it to the session, so
    // the session must stay at one address while the state is in use.
    state_.writeData = this;
    state_.write = writeCb;
    state_.writeI1 = writeI1Cb;
    state_.writeI2 = writeI2Cb;
    state_.writeI4 = writeI4Cb;
    state_.writeU1 = writeU1Cb;
    state_.writeU2 = writeU2Cb;
    state_.writeU4 = writeU4Cb;
    state_.writeFP = writeFPCb;
    state_.writeStr = writeStrCb;
    state_.writeID = writeIDCb;
    state_.beginBlk = beginBlkCb;
    state_.endBlk = endBlkCb;
    state_.depth = depthCb;
    state_.writeDP = writeDPCb;
}

// Keeps the first fault only, since later ones are often its consequences. Nothing is thrown: the
// module's calls go on being served, and the caller has to look at the stored error afterwards.
void SaveSession::fail(std::string what) {
    if (error_) return;
    StorageFault f;
    f.source = "save";
    f.form = form_;
    f.hasPos = false;
    f.what = std::move(what);
    error_ = std::move(f);
}

// Walks down the path of open blocks. The path holds indices, not pointers, because adding a block
// can move its siblings in memory; {2, 0} is the first child of the third top-level block. The
// pointer returned is good only until the next block is added beside it or beside one of its
// ancestors. Null means no block is open.
Block *SaveSession::current() {
    if (open_.empty()) return nullptr;
    Block *b = &blocks_[open_[0]];
    for (std::size_t k = 1; k < open_.size(); ++k) b = &b->children[open_[k]];
    return b;
}

void SaveSession::beginBlkCb(void *data, const LWBlockIdent *row, std::int32_t leaf) {
    auto *self = static_cast<SaveSession *>(data);
    // A bad row still opens a block, so that the caller's endBlk stays paired.
    Block b;
    if (!row) {
        self->fail("beginBlk without a row");
    } else {
        b.id = row->id;
        b.token = row->token ? row->token : "";
        if (row->id == 0) self->fail("beginBlk with id 0 (token " + b.label() + ")");
    }
    b.leaf = leaf != 0;
    Block *parent = self->current();
    if (!parent) {
        self->blocks_.push_back(std::move(b));
        self->open_.push_back(self->blocks_.size() - 1);
        return;
    }
    if (parent->leaf) {
        self->fail("block " + b.label() + " opened inside leaf block " + parent->label());
        // The child is kept in spite of the fault, so the parent stops being a leaf and its flag
        // agrees with its contents.
        parent->leaf = false;
    }
    // The new block's index is its place in the parent, so the push must come before size() - 1 is
    // taken.
    parent->children.push_back(std::move(b));
    self->open_.push_back(parent->children.size() - 1);
}

// The block has been in the tree since beginBlk, so closing it only shortens the path. An extra
// endBlk is recorded as a fault and changes nothing else.
void SaveSession::endBlkCb(void *data) {
    auto *self = static_cast<SaveSession *>(data);
    if (self->open_.empty()) {
        self->fail("endBlk with no block open");
        return;
    }
    self->open_.pop_back();
}

std::int32_t SaveSession::depthCb(void *data) {
    return static_cast<std::int32_t>(static_cast<SaveSession *>(data)->open_.size());
}

// The shared body of the write callbacks: checks the arguments, then appends one Value per element
// to the innermost open block, built by `make`. A count of 0 is accepted even with a null pointer
// or outside a block, and adds nothing.
template <typename T, typename Make>
void SaveSession::writeValues(const char *what, const T *vals, std::int32_t n, Make make) {
    if (n < 0) {
        fail(std::string(what) + " with a negative count");
        return;
    }
    if (n > 0 && !vals) {
        fail(std::string(what) + " without values");
        return;
    }
    Block *b = current();
    if (!b) {
        if (n > 0) fail(std::string(what) + " outside any block");
        return;
    }
    // The binary writer puts a block's values ahead of its children, so a value written after a
    // child would change places with it. The values are still stored, but the fault stands.
    if (n > 0 && !b->children.empty())
        fail(std::string(what) + " after a nested block in " + b->label() + "; values must come first");
    for (std::int32_t k = 0; k < n; ++k) b->values.push_back(make(vals[k]));
}

void SaveSession::writeCb(void *data, const char *buf, std::int32_t n) {
    auto *self = static_cast<SaveSession *>(data);
    if (self->form_ == StorageForm::Text) {
        // Text has no raw bytes; whatever the module meant them to be is lost.
        if (n != 0) self->fail("write (raw bytes) in text storage; nothing written");
        return;
    }
    // In binary a raw byte is exactly a u1.
    self->writeValues("write", buf, n, [](char c) { return Value::u1(static_cast<std::uint8_t>(c)); });
}
// Plain char is signed on some platforms and unsigned on others; going through int8_t makes the
// byte 0xFF count as -1 on both.
void SaveSession::writeI1Cb(void *data, const char *vals, std::int32_t n) {
    static_cast<SaveSession *>(data)->writeValues("writeI1", vals, n,
                                                  [](char c) { return Value::i1(static_cast<std::int8_t>(c)); });
}
void SaveSession::writeI2Cb(void *data, const std::int16_t *vals, std::int32_t n) {
    static_cast<SaveSession *>(data)->writeValues("writeI2", vals, n, Value::i2);
}
void SaveSession::writeU1Cb(void *data, const std::uint8_t *vals, std::int32_t n) {
    static_cast<SaveSession *>(data)->writeValues("writeU1", vals, n, Value::u1);
}
void SaveSession::writeU2Cb(void *data, const std::uint16_t *vals, std::int32_t n) {
    static_cast<SaveSession *>(data)->writeValues("writeU2", vals, n, Value::u2);
}
void SaveSession::writeU4Cb(void *data, const std::uint32_t *vals, std::int32_t n) {
    static_cast<SaveSession *>(data)->writeValues("writeU4", vals, n, Value::u4);
}
void SaveSession::writeI4Cb(void *data, const std::int32_t *vals, std::int32_t n) {
    static_cast<SaveSession *>(data)->writeValues("writeI4", vals, n, Value::i4);
}
void SaveSession::writeFPCb(void *data, const float *vals, std::int32_t n) {
    static_cast<SaveSession *>(data)->writeValues("writeFP", vals, n, Value::f4);
}
void SaveSession::writeDPCb(void *data, const double *vals, std::int32_t n) {
    static_cast<SaveSession *>(data)->writeValues("writeDP", vals, n, Value::f8);
}

void SaveSession::writeStrCb(void *data, const char *str) {
    auto *self = static_cast<SaveSession *>(data);
    if (!str) {
        self->fail("writeStr without a string");
        return;
    }
    // A one-element array lets a single string pass through the same checks as the numeric
    // writers.
    const char *one[] = {str};
    self->writeValues("writeStr", one, 1, [](const char *s) { return Value::str(s); });
}

void SaveSession::writeIDCb(void *data, const LWBlockIdent *row) {
    auto *self = static_cast<SaveSession *>(data);
    if (!row) {
        self->fail("writeID without a row");
        return;
    }
    // A row without a token gives an identifier known by its id alone, which readID can still
    // match in a tree held in memory.
    const std::string token = row->token ? row->token : "";
    if (row->id == 0) {
        // Id 0 ends a list of rows; it names nothing.
        self->fail("writeID with id 0 (token " + (token.empty() ? std::string("none") : token) + ")");
        return;
    }
    const LWBlockIdent *one[] = {row};
    self->writeValues("writeID", one, 1,
                      [&](const LWBlockIdent *r) { return Value::ident(r->id, token); });
}

std::string SaveSession::bytes() { return bytes(form_); }

// The form asked for need not be the one the module wrote under, since both are made from the same
// tree. A block left open is recorded as a fault but the tree is serialised all the same, so a
// non-empty result does not prove success. When the serialiser throws, its message becomes the
// fault, unless an earlier one is held, and the result is empty.
std::string SaveSession::bytes(StorageForm form) {
    if (!open_.empty()) fail("block " + current()->label() + " left open");
    try {
        return serialize(blocks_, form);
    } catch (const StorageError &e) {
        fail(e.fault().what);
        return std::string();
    }
}

// ---------------------------------------------------------------- loading

// One open level: the top of the data, or a block entered by findBlk.
struct LoadSession::Level {
    bool broken = false;  // a framing fault ended this level
    // text
    const Block *block = nullptr;     // null at the top
    // Set in text sessions only. It points into blocks_, so that tree must not change while levels
    // refer to it.
    const BlockList *list = nullptr;  // the blocks of this level
    // In text, children and values have separate positions, so looking for a block does not use up
    // values. In binary the one cursor serves both.
    std::size_t nextChild = 0;
    std::size_t nextValue = 0;
    // binary: [begin, end) of bytes_, read up to cursor
    std::size_t end = 0;
    // Moves forward only: what has been read or passed over in this level cannot be reached again.
    std::size_t cursor = 0;
    // Stays 0 at the top, which is how findBlk knows to say "the data" in its messages.
    std::uint32_t id = 0;
};

// A fault found while opening is kept in error_ and marks the top level broken. The session can
// still be handed to a module, which then finds no blocks. Text is parsed whole here; in binary
// only the outermost headers are checked, and nested ones when findBlk reaches them.
LoadSession::LoadSession(std::string bytes, StorageForm form, std::string sourceName)
    : form_(form), source_(std::move(sourceName)) {
    init();
    Level top;
    if (form_ == StorageForm::Text) {
        ParseResult parsed = parseText(bytes, source_);
        if (!parsed.ok()) {
            error_ = parsed.error;
            top.broken = true;
        }
        blocks_ = std::move(parsed.blocks);
        // Must point at the member and not at the local `parsed`, which is gone after this branch.
        top.list = &blocks_;
    } else {
        bytes_ = std::move(bytes);
        // The top level of binary data is simply the range from 0 to the end of bytes_.
        top.end = bytes_.size();
        if (bytes_.empty()) {
            fail(SourcePos{}, "empty input (no blocks)");
            top.broken = true;
        }
        // The top-level framing is checked at once, so that damaged data
        // gives nothing rather than its first few blocks.
        std::size_t at = 0;
        while (!top.broken && at < bytes_.size()) {
            const std::size_t left = bytes_.size() - at;
            if (left < binary::HeaderSize) {
                fail(SourcePos{at, 0, 0}, "truncated block header: " + std::to_string(left) + " byte" +
                                              (left == 1 ? "" : "s") + " left in the data, a header takes 8");
                top.broken = true;
                break;
            }
            const std::uint32_t id = binary::get32(bytes_.data() + at);
            const std::uint32_t size = binary::get32(bytes_.data() + at + 4);
            if (!idPrintable(id)) {
                fail(SourcePos{at, 0, 0}, "block id " + idText(id) + " is not four printable characters");
                top.broken = true;
            } else if (size > left - binary::HeaderSize) {
                fail(SourcePos{at, 0, 0}, "block " + idText(id) + " claims " + std::to_string(size) +
                                              " bytes but the data has " +
                                              std::to_string(left - binary::HeaderSize) + " left");
                top.broken = true;
            }
            // After a bad id or size this step does no harm, as the loop condition tests `broken`
            // before `at` is used again. With payloads of 4 and 0 bytes, `at` goes 0, 12, 20.
            at += binary::HeaderSize + size;
        }
    }
    levels_.push_back(top);
}

// Reads a tree already in memory as if it were text, so blocks are matched by token and positions
// come from the blocks' own values. The tree must be decoded beforehand: this path looks at values
// and children and does not open a raw payload. An empty list is no fault here; findBlk just
// returns 0.
LoadSession::LoadSession(const BlockList &blocks, std::string sourceName)
    : form_(StorageForm::Text), source_(std::move(sourceName)), blocks_(blocks) {
    init();
    Level top;
    top.list = &blocks_;
    levels_.push_back(top);
}

// Defined here and not in the class because Level is complete only in this file.
LoadSession::~LoadSession() = default;

// Every slot of the state is served, so the record holds no trap.
void LoadSession::init() {
    state_.ioMode = form_ == StorageForm::Binary ? LWIO_BINARY : LWIO_ASCII;
    // As when saving, the callbacks cast this pointer back, so the session must not move while the
    // state is in use.
    state_.readData = this;
    state_.read = readCb;
    state_.readI1 = readI1Cb;
    state_.readI2 = readI2Cb;
    state_.readI4 = readI4Cb;
    state_.readU1 = readU1Cb;
    state_.readU2 = readU2Cb;
    state_.readU4 = readU4Cb;
    state_.readFP = readFPCb;
    state_.readStr = readStrCb;
    state_.readID = readIDCb;
    state_.findBlk = findBlkCb;
    state_.endBlk = endBlkCb;
    state_.depth = depthCb;
    state_.readDP = readDPCb;
}

// The first fault wins here too. A caller needs it to tell a fault from a plain end, since findBlk
// and readID return 0 for both.
void LoadSession::fail(const SourcePos &pos, std::string what) {
    if (error_) return;
    StorageFault f;
    f.source = source_;
    f.form = form_;
    f.pos = pos;
    f.what = std::move(what);
    error_ = std::move(f);
}

// Searches forward from where this level stands for the next block that matches any row of `list`,
// enters it and returns that row's id. Blocks that match no row are skipped for good, so kinds
// that may come in any order should be asked for in one list. The list must end with a row of id
// 0. The result is 0 when no block is left, and also on a fault.
std::uint32_t LoadSession::findBlk(const LWBlockIdent *list) {
    Level &level = levels_.back();
    if (level.broken || !list) return 0;
    if (form_ == StorageForm::Text) {
        while (level.nextChild < level.list->size()) {
            // The position moves on before the match is tested, so after endBlk the search resumes
            // behind this block.
            const Block &b = (*level.list)[level.nextChild++];
            for (const LWBlockIdent *row = list; row->id != 0; ++row) {
                // Text matches by token alone; a row without one cannot be found this way,
                // whatever its id.
                if (row->token && b.token == row->token) {
                    Level inner;
                    inner.block = &b;
                    inner.list = &b.children;
                    levels_.push_back(inner);  // `level` is not used after this
                    return row->id;
                }
            }
        }
        return 0;
    }
    const std::string label = level.id ? "block " + idText(level.id) : std::string("the data");
    // The search starts at the cursor, so a block's own values must be read before its nested
    // blocks are looked for. Unread value bytes would be taken for a header.
    while (level.cursor < level.end) {
        const std::size_t at = level.cursor;
        const std::size_t left = level.end - at;
        if (left < binary::HeaderSize) {
            fail(SourcePos{at, 0, 0}, "truncated block header: " + std::to_string(left) + " byte" +
                                          (left == 1 ? "" : "s") + " left in " + label + ", a header takes 8");
            level.broken = true;
            return 0;
        }
        const std::uint32_t id = binary::get32(bytes_.data() + at);
        const std::uint32_t size = binary::get32(bytes_.data() + at + 4);
        if (!idPrintable(id)) {
            fail(SourcePos{at, 0, 0}, "block id " + idText(id) + " is not four printable characters");
            level.broken = true;
            return 0;
        }
        if (size > left - binary::HeaderSize) {
            fail(SourcePos{at, 0, 0}, "block " + idText(id) + " claims " + std::to_string(size) + " bytes but " +
                                          label + " has " + std::to_string(left - binary::HeaderSize) + " left");
            level.broken = true;
            return 0;
        }
        const std::size_t begin = at + binary::HeaderSize;
        // The outer cursor jumps past the block before it is entered, so endBlk need only drop the
        // inner level, however much was left unread. A block at 20 with size 6 has its payload at
        // 28, and the outer level goes on at 34.
        level.cursor = begin + size;
        for (const LWBlockIdent *row = list; row->id != 0; ++row) {
            if (row->id == id) {
                Level inner;
                // The inner level is bounded by the block's own size, so reads inside it cannot
                // run into the next block.
                inner.cursor = begin;
                inner.end = begin + size;
                inner.id = id;
                levels_.push_back(inner);
                return row->id;
            }
        }
    }
    return 0;
}

namespace {

// Ties each number type to its width in the data, its name in messages and its decoder. The
// general template has no body, so readNumbers with a type not listed here fails to compile.
template <typename T> struct Wire;
template <> struct Wire<std::int8_t> {
    static constexpr std::size_t size = 1;
    static constexpr const char *name = "i1";
    static std::int8_t get(const char *p) { return static_cast<std::int8_t>(static_cast<unsigned char>(*p)); }
};
template <> struct Wire<std::int16_t> {
    static constexpr std::size_t size = 2;
    static constexpr const char *name = "i2";
    // The bits are read unsigned and then reinterpreted: 0xFFFE becomes -2.
    static std::int16_t get(const char *p) { return static_cast<std::int16_t>(binary::get16(p)); }
};
template <> struct Wire<std::uint8_t> {
    static constexpr std::size_t size = 1;
    static constexpr const char *name = "u1";
    static std::uint8_t get(const char *p) { return static_cast<std::uint8_t>(*p); }
};
template <> struct Wire<std::uint16_t> {
    static constexpr std::size_t size = 2;
    static constexpr const char *name = "u2";
    static std::uint16_t get(const char *p) { return binary::get16(p); }
};
template <> struct Wire<std::uint32_t> {
    static constexpr std::size_t size = 4;
    static constexpr const char *name = "u4";
    static std::uint32_t get(const char *p) { return binary::get32(p); }
};
template <> struct Wire<std::int32_t> {
    static constexpr std::size_t size = 4;
    static constexpr const char *name = "i4";
    static std::int32_t get(const char *p) { return static_cast<std::int32_t>(binary::get32(p)); }
};
template <> struct Wire<float> {
    static constexpr std::size_t size = 4;
    static constexpr const char *name = "float";
    static float get(const char *p) { return binary::toFloat(binary::get32(p)); }
};
template <> struct Wire<double> {
    static constexpr std::size_t size = 8;
    static constexpr const char *name = "double";
    static double get(const char *p) { return binary::toDouble(binary::get64(p)); }
};

} // namespace

// T is the type as stored and Out the type of the caller's buffer; they differ where that buffer
// is char, as for readI1. Returns how many values were read, which may be fewer than n at the end
// of the block, 0 when none are left, and -1 for bad arguments, a broken level or a fault.
template <typename T, typename Out>
std::int32_t LoadSession::readNumbers(Out *vals, std::int32_t n) {
    if (n < 0 || (n > 0 && !vals)) return -1;
    Level &level = levels_.back();
    if (level.broken) return -1;
    if (n == 0 || levels_.size() == 1) return 0;  // the top level holds blocks only
    std::int32_t count = 0;
    if (form_ == StorageForm::Text) {
        const std::vector<Value> &values = level.block->values;
        while (count < n && level.nextValue < values.size()) {
            const Value &v = values[level.nextValue];
            std::string why;
            T value{};
            if (!convertValue(v, value, why)) {
                // Values already converted are handed over first. If the third of three fails,
                // this call returns 2; the position stays on the bad value, so the next call meets
                // it at once and returns -1.
                if (count > 0) break;  // the next read reports it
                fail(v.pos, "block " + level.block->token + " value " + std::to_string(level.nextValue + 1) +
                                ": " + why);
                return -1;
            }
            vals[count] = static_cast<Out>(value);
            ++level.nextValue;
            ++count;
        }
        return count;
    }
    // Only whole values are taken. The cursor does not pass `end`, so the unsigned difference
    // cannot wrap. With 10 bytes left, asking for four u4 reads two and leaves 2 bytes.
    while (count < n && level.end - level.cursor >= Wire<T>::size) {
        vals[count++] = static_cast<Out>(Wire<T>::get(bytes_.data() + level.cursor));
        level.cursor += Wire<T>::size;
    }
    // n is above 0 here, so a count of 0 with bytes left means fewer remain than one value takes.
    // A remainder after a partial read is reported by the next call, not this one.
    if (count == 0 && level.cursor < level.end) {
        const std::size_t left = level.end - level.cursor;
        fail(SourcePos{level.cursor, 0, 0}, "block " + idText(level.id) + ": a " + Wire<T>::name + " takes " +
                                                std::to_string(Wire<T>::size) + " bytes, " + std::to_string(left) +
                                                " left");
        return -1;
    }
    return count;
}

std::int32_t LoadSession::readRaw(char *buf, std::int32_t n) {
    // Tested ahead of the form, so bad arguments give -1 in text as well.
    if (n < 0 || (n > 0 && !buf)) return -1;
    // Nothing is raw in text: a text reader asks for typed values.
    if (form_ == StorageForm::Text) return 0;
    // In binary a raw byte is exactly a u1, and any count of them fits.
    return readNumbers<std::uint8_t>(buf, n);
}

// Reads one identifier and returns the id of the matching row. The result is 0 at the end of the
// block, for an identifier not in the list, and on a fault; only the last sets error_.
std::uint32_t LoadSession::readID(const LWBlockIdent *list) {
    Level &level = levels_.back();
    if (level.broken || !list || levels_.size() == 1) return 0;
    if (form_ == StorageForm::Text) {
        const std::vector<Value> &values = level.block->values;
        if (level.nextValue >= values.size()) return 0;
        const Value &v = values[level.nextValue];
        // A word that is also a number ("inf") still names a row of that token.
        const bool word = v.kind == ValueKind::Id || (v.kind == ValueKind::Number && tokenValid(v.text));
        if (!word) {
            fail(v.pos, "block " + level.block->token + " value " + std::to_string(level.nextValue + 1) +
                            ": expected an identifier, found " + valueKindName(v.kind) + " " + spellValue(v));
            return 0;
        }
        // The identifier is used up even when no row matches, so a module can pass over one it
        // does not know. A value of the wrong kind returns above and stays in place.
        ++level.nextValue;
        for (const LWBlockIdent *row = list; row->id != 0; ++row) {
            // A tree built in memory may hold an identifier by its id alone.
            const bool named = v.text.empty() ? v.u == row->id : row->token && v.text == row->token;
            if (named) return row->id;
        }
        return 0;
    }
    const std::size_t left = level.end - level.cursor;
    if (left == 0) return 0;
    // An end exactly at the block's edge is normal and silent; 1 to 3 bytes left over are a fault.
    if (left < 4) {
        fail(SourcePos{level.cursor, 0, 0}, "block " + idText(level.id) + ": an identifier takes 4 bytes, " +
                                                std::to_string(left) + " left");
        return 0;
    }
    const std::uint32_t id = binary::get32(bytes_.data() + level.cursor);
    // As in text, the cursor moves before the lookup, so an unknown id is consumed.
    level.cursor += 4;
    for (const LWBlockIdent *row = list; row->id != 0; ++row)
        if (row->id == id) return row->id;
    return 0;
}

// Returns the string's full length without its NUL, even when the buffer held only part of it, or
// -1 at the end of the block or on a fault. The string is used up in either case, so a call made
// to learn the length cannot be followed by one that fetches the same text.
std::int32_t LoadSession::readStr(char *buf, std::int32_t bufSize) {
    if (!buf) bufSize = 0;
    // Done before the early returns, so a caller that ignores -1 still holds an empty, terminated
    // string.
    if (bufSize > 0) buf[0] = '\0';
    Level &level = levels_.back();
    if (level.broken || levels_.size() == 1) return -1;
    const char *text = nullptr;
    std::size_t length = 0;
    if (form_ == StorageForm::Text) {
        const std::vector<Value> &values = level.block->values;
        if (level.nextValue >= values.size()) return -1;
        const Value &v = values[level.nextValue];
        if (v.kind != ValueKind::String) {
            fail(v.pos, "block " + level.block->token + " value " + std::to_string(level.nextValue + 1) +
                            ": expected a string, found " + valueKindName(v.kind) + " " + v.text);
            return -1;
        }
        ++level.nextValue;
        text = v.text.data();
        length = v.text.size();
    } else {
        if (level.cursor >= level.end) return -1;
        const char *start = bytes_.data() + level.cursor;
        // The search stops at the end of this block, so a missing NUL is reported and does not
        // pull in bytes of the next one.
        const auto *nul = static_cast<const char *>(std::memchr(start, '\0', level.end - level.cursor));
        if (!nul) {
            fail(SourcePos{level.cursor, 0, 0}, "block " + idText(level.id) + ": unterminated string (" +
                                                    std::to_string(level.end - level.cursor) +
                                                    " bytes without a NUL)");
            return -1;
        }
        text = start;
        length = static_cast<std::size_t>(nul - start);
        // Skips the text and its NUL: for "ab" that is 3 bytes, and the pad below makes it 4.
        level.cursor += length + 1;
        // Strings are padded to an even length; a missing pad at the very end
        // of a block is tolerated.
        if ((length + 1) % 2 != 0 && level.cursor < level.end) ++level.cursor;
    }
    if (bufSize > 0) {
        // One byte is kept for the terminator. With bufSize 4, "hello" is stored as "hel" and 5 is
        // returned, so a result of bufSize or more means the text was cut.
        const std::size_t room = static_cast<std::size_t>(bufSize) - 1;
        const std::size_t copied = length < room ? length : room;
        std::memcpy(buf, text, copied);
        buf[copied] = '\0';
    }
    // The length is a size_t but the result is 32-bit signed; without the cap a huge string could
    // come back negative and look like a fault.
    const std::size_t cap = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(length < cap ? length : cap);
}

std::uint32_t LoadSession::findBlkCb(void *data, const LWBlockIdent *list) {
    return static_cast<LoadSession *>(data)->findBlk(list);
}

// The top level is not popped, because the readers take levels_.back() without a test. An endBlk
// too many is counted instead. Leaving a broken level drops its flag with it, and the outer level
// can go on, its cursor being past the block already.
void LoadSession::endBlkCb(void *data) {
    auto *self = static_cast<LoadSession *>(data);
    if (self->levels_.size() == 1) {
        ++self->strayEnds_;
        return;
    }
    self->levels_.pop_back();
}

// The top of the data is itself a level, so one is taken off and depth is 0 outside any block, as
// when saving.
std::int32_t LoadSession::depthCb(void *data) {
    return static_cast<std::int32_t>(static_cast<LoadSession *>(data)->levels_.size() - 1);
}

std::int32_t LoadSession::readCb(void *data, char *buf, std::int32_t n) {
    return static_cast<LoadSession *>(data)->readRaw(buf, n);
}
// The type is named because the buffer is char: int8_t selects the i1 decoder and, in text, the
// conversion to a signed byte.
std::int32_t LoadSession::readI1Cb(void *data, char *vals, std::int32_t n) {
    return static_cast<LoadSession *>(data)->readNumbers<std::int8_t>(vals, n);
}
std::int32_t LoadSession::readI2Cb(void *data, std::int16_t *vals, std::int32_t n) {
    return static_cast<LoadSession *>(data)->readNumbers<std::int16_t>(vals, n);
}
std::int32_t LoadSession::readU1Cb(void *data, std::uint8_t *vals, std::int32_t n) {
    return static_cast<LoadSession *>(data)->readNumbers<std::uint8_t>(vals, n);
}
std::int32_t LoadSession::readU2Cb(void *data, std::uint16_t *vals, std::int32_t n) {
    return static_cast<LoadSession *>(data)->readNumbers<std::uint16_t>(vals, n);
}
std::int32_t LoadSession::readU4Cb(void *data, std::uint32_t *vals, std::int32_t n) {
    return static_cast<LoadSession *>(data)->readNumbers<std::uint32_t>(vals, n);
}
std::int32_t LoadSession::readI4Cb(void *data, std::int32_t *vals, std::int32_t n) {
    return static_cast<LoadSession *>(data)->readNumbers<std::int32_t>(vals, n);
}
// In binary, float and double are read at their own widths of 4 and 8 bytes, so data written as
// one must not be read as the other.
std::int32_t LoadSession::readFPCb(void *data, float *vals, std::int32_t n) {
    return static_cast<LoadSession *>(data)->readNumbers<float>(vals, n);
}
std::int32_t LoadSession::readDPCb(void *data, double *vals, std::int32_t n) {
    return static_cast<LoadSession *>(data)->readNumbers<double>(vals, n);
}
std::int32_t LoadSession::readStrCb(void *data, char *buf, std::int32_t bufSize) {
    return static_cast<LoadSession *>(data)->readStr(buf, bufSize);
}
std::uint32_t LoadSession::readIDCb(void *data, const LWBlockIdent *list) {
    return static_cast<LoadSession *>(data)->readID(list);
}

} // namespace qelhost
