// The block tree: values, conversions, text spelling of numbers and strings,
// and the C++ building and walking API.
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "storage/storage.h"

namespace qelhost {

const char *storageFormName(StorageForm form) {
    return form == StorageForm::Binary ? "binary" : "text";
}

// Judges by no more than the first eight bytes. A control byte other than tab, line feed or
// carriage return means binary: bytes 51 45 00 00 are binary at the third byte. Empty input has
// nothing to show and counts as text.
StorageForm detectForm(std::string_view bytes) {
    const std::size_t n = bytes.size() < 8 ? bytes.size() : 8;
    for (std::size_t k = 0; k < n; ++k) {
        // Without the cast a platform with signed char would see bytes from 0x80 up as negative,
        // below 0x20, and UTF-8 text would be taken for binary.
        const auto c = static_cast<unsigned char>(bytes[k]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return StorageForm::Binary;
    }
    return StorageForm::Text;
}

std::string StorageFault::message() const {
    std::string out = source;
    if (hasPos) {
        if (!out.empty()) out += form == StorageForm::Text ? ":" : ": ";
        if (form == StorageForm::Text)
            out += std::to_string(pos.line) + ":" + std::to_string(pos.column);
        else
            out += "byte " + std::to_string(pos.offset);
    }
    if (!out.empty()) out += ": ";
    return out + what;
}

// The base class is initialised before the member, so message() reads the fault before the move
// empties it.
StorageError::StorageError(StorageFault fault)
    : std::runtime_error(fault.message()), fault_(std::move(fault)) {}

const char *valueKindName(ValueKind kind) {
    switch (kind) {
    case ValueKind::U1: return "u1";
    case ValueKind::U2: return "u2";
    case ValueKind::U4: return "u4";
    case ValueKind::I1: return "i1";
    case ValueKind::I2: return "i2";
    case ValueKind::I4: return "i4";
    case ValueKind::Float: return "float";
    case ValueKind::Double: return "double";
    case ValueKind::String: return "string";
    case ValueKind::Id: return "id";
    case ValueKind::Number: return "number";
    }
    return "value";
}

// The factories set `kind` and the one field that goes with it: unsigned kinds use `u`, signed
// ones `i`, then `f`, `d` and `text`. A reader has to switch on `kind` before it touches a field,
// since the others hold nothing of the value.
Value Value::u1(std::uint8_t v) {
    Value out;
    out.kind = ValueKind::U1;
    out.u = v;
    return out;
}
Value Value::u2(std::uint16_t v) {
    Value out;
    out.kind = ValueKind::U2;
    out.u = v;
    return out;
}
Value Value::u4(std::uint32_t v) {
    Value out;
    out.kind = ValueKind::U4;
    out.u = v;
    return out;
}
Value Value::i1(std::int8_t v) {
    Value out;
    out.kind = ValueKind::I1;
    out.i = v;
    return out;
}
Value Value::i2(std::int16_t v) {
    Value out;
    out.kind = ValueKind::I2;
    out.i = v;
    return out;
}
Value Value::i4(std::int32_t v) {
    Value out;
    out.kind = ValueKind::I4;
    out.i = v;
    return out;
}
Value Value::f4(float v) {
    Value out;
    out.kind = ValueKind::Float;
    out.f = v;
    return out;
}
Value Value::f8(double v) {
    Value out;
    out.kind = ValueKind::Double;
    out.d = v;
    return out;
}
Value Value::str(std::string v) {
    Value out;
    out.kind = ValueKind::String;
    out.text = std::move(v);
    return out;
}

// An identifier fills two fields: the number in `u` and the spelling in `text`. The token may be
// empty; spellValue then derives a spelling from the number.
Value Value::ident(std::uint32_t id, std::string token) {
    Value out;
    out.kind = ValueKind::Id;
    out.u = id;
    out.text = std::move(token);
    return out;
}

// Keeps the literal unparsed, so that range and rounding are judged only once the wanted type is
// known: "300" converts to a u2 but is refused as a u1.
Value Value::number(std::string literal) {
    Value out;
    out.kind = ValueKind::Number;
    out.text = std::move(literal);
    return out;
}

// Gives the text form of a value, also used in the error messages of the conversions below.
// Strings come back quoted and escaped, while a number literal comes back exactly as it was given.
std::string spellValue(const Value &v) {
    switch (v.kind) {
    case ValueKind::U1:
    case ValueKind::U2:
    case ValueKind::U4: return std::to_string(v.u);
    case ValueKind::I1:
    case ValueKind::I2:
    case ValueKind::I4: return std::to_string(v.i);
    case ValueKind::Float: return formatFloat(v.f);
    case ValueKind::Double: return formatDouble(v.d);
    case ValueKind::String: return quoteString(v.text);
    // A token as text writes it; one without a token by its four characters.
    case ValueKind::Id: return v.text.empty() ? idText(v.u) : v.text;
    case ValueKind::Number: return v.text;
    }
    return std::string();
}

namespace {

// Succeeds only if the whole text is consumed, so "1.5x" and an empty text fail, as does a literal
// beyond the range of double. The NaN spelling goes first because its exact bit pattern has to be
// kept, which a plain number parse would not do.
bool literalDouble(const std::string &text, double &out) {
    std::uint64_t bits = 0;
    if (nanBits(text, 16, bits)) {
        out = std::bit_cast<double>(bits);
        return true;
    }
    const char *end = text.data() + text.size();
    const auto res = std::from_chars(text.data(), end, out);
    return res.ec == std::errc() && res.ptr == end;
}

// A whole number in [lo, hi] from any numeric value.
bool toInteger(const Value &v, std::int64_t lo, std::int64_t hi, const char *kindName,
               std::int64_t &out, std::string &why) {
    // Integer kinds go straight into `out` and on to the range check at the end; floating kinds go
    // through `real` and must first prove to be whole. `out` may hold a partial result after a
    // failure, so callers may read it only when true is returned.
    double real = 0.0;
    bool isReal = false;
    switch (v.kind) {
    case ValueKind::U1:
    case ValueKind::U2:
    case ValueKind::U4: out = v.u; break;
    case ValueKind::I1:
    case ValueKind::I2:
    case ValueKind::I4: out = v.i; break;
    case ValueKind::Float: real = v.f; isReal = true; break;
    case ValueKind::Double: real = v.d; isReal = true; break;
    case ValueKind::String:
        why = std::string("expected a number (") + kindName + "), found a string";
        return false;
    case ValueKind::Id:
        why = std::string("expected a number (") + kindName + "), found the identifier " + spellValue(v);
        return false;
    // An integer parse comes first so that long literals keep all their 64 bits, which a double
    // could not hold. "1e3" stops that parse at the 'e', is then read as the double 1000 and
    // accepted; "2.5" takes the same path and is refused as not whole.
    case ValueKind::Number: {
        const char *end = v.text.data() + v.text.size();
        const auto res = std::from_chars(v.text.data(), end, out);
        if (res.ptr == end && res.ec == std::errc()) break;
        // All characters were read as one integer, but it needs more than 64 bits. Answering here
        // keeps it from being rounded through a double.
        if (res.ptr == end && res.ec == std::errc::result_out_of_range) {
            why = "value " + v.text + " does not fit " + kindName;
            return false;
        }
        if (!literalDouble(v.text, real)) {
            why = "'" + v.text + "' is not a number";
            return false;
        }
        isReal = true;
        break;
    }
    }
    // Infinities, NaNs and fractions end here with a message: 3.0 becomes 3, 3.5 is refused.
    if (isReal) {
        // Compare as doubles first: casting an out-of-range double is undefined.
        if (!std::isfinite(real) || std::trunc(real) != real ||
            real < static_cast<double>(lo) || real > static_cast<double>(hi)) {
            why = "value " + spellValue(v) + " is not a whole number that fits " + kindName;
            return false;
        }
        out = static_cast<std::int64_t>(real);
    }
    // The range check for values that came in as integers: a u4 of 70000 wanted as a u2 fails
    // here, as 65535 is the upper bound.
    if (out < lo || out > hi) {
        why = "value " + spellValue(v) + " does not fit " + kindName;
        return false;
    }
    return true;
}

// Takes the bounds from T itself. They are widened to 64 bits, which holds every type used below,
// so the narrowing cast after a successful check loses nothing. On failure `out` is left as it
// was.
template <typename T>
bool toBounded(const Value &v, T &out, const char *kindName, std::string &why) {
    std::int64_t wide = 0;
    if (!toInteger(v, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                   static_cast<std::int64_t>(std::numeric_limits<T>::max()), kindName, wide, why))
        return false;
    out = static_cast<T>(wide);
    return true;
}

} // namespace

// The type of `out` selects the overload, which is what lets typedValue work as one template for
// all the getters. `why` is written only when false is returned.
bool convertValue(const Value &v, std::uint8_t &out, std::string &why) { return toBounded(v, out, "u1", why); }
bool convertValue(const Value &v, std::uint16_t &out, std::string &why) { return toBounded(v, out, "u2", why); }
bool convertValue(const Value &v, std::uint32_t &out, std::string &why) { return toBounded(v, out, "u4", why); }
bool convertValue(const Value &v, std::int8_t &out, std::string &why) { return toBounded(v, out, "i1", why); }
bool convertValue(const Value &v, std::int16_t &out, std::string &why) { return toBounded(v, out, "i2", why); }
bool convertValue(const Value &v, std::int32_t &out, std::string &why) { return toBounded(v, out, "i4", why); }
// Already 64 bits wide, so it needs no bounded step. The kind name is worded to read well inside
// the messages of toInteger.
bool convertValue(const Value &v, std::int64_t &out, std::string &why) {
    return toInteger(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                     "a whole number", out, why);
}

// The integer kinds hold at most 32 bits and so convert to double exactly; only strings,
// identifiers and unreadable or too large literals can fail.
bool convertValue(const Value &v, double &out, std::string &why) {
    switch (v.kind) {
    case ValueKind::U1:
    case ValueKind::U2:
    case ValueKind::U4: out = v.u; return true;
    case ValueKind::I1:
    case ValueKind::I2:
    case ValueKind::I4: out = v.i; return true;
    case ValueKind::Float: out = v.f; return true;
    case ValueKind::Double: out = v.d; return true;
    case ValueKind::String: why = "expected a number (double), found a string"; return false;
    case ValueKind::Id:
        why = "expected a number (double), found the identifier " + spellValue(v);
        return false;
    case ValueKind::Number:
        if (literalDouble(v.text, out)) return true;
        why = "value " + v.text + " does not fit double";
        return false;
    }
    return false;
}

// Tries the routes that lose nothing first: a NaN pattern, a literal, a value that is a float
// already. What is left goes through double.
bool convertValue(const Value &v, float &out, std::string &why) {
    std::uint64_t bits = 0;
    if (v.kind == ValueKind::Number && nanBits(v.text, 8, bits)) {
        out = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        return true;
    }
    if (v.kind == ValueKind::Number) {
        const char *end = v.text.data() + v.text.size();
        // The literal is parsed as a float directly. Going through double would round twice and
        // could end on the neighbouring float.
        const auto res = std::from_chars(v.text.data(), end, out);
        if (res.ec == std::errc() && res.ptr == end) return true;
        why = "value " + v.text + " does not fit float";
        return false;
    }
    // Copied as it is, since widening to double and back may alter the bits of a signalling NaN.
    if (v.kind == ValueKind::Float) {
        out = v.f;
        return true;
    }
    double wide = 0.0;
    // Literals were dealt with above, so only strings and identifiers can fail here. Their
    // messages are written anew because those of the double overload name the wrong type.
    if (!convertValue(v, wide, why)) {
        if (v.kind == ValueKind::String) why = "expected a number (float), found a string";
        if (v.kind == ValueKind::Id) why = "expected a number (float), found the identifier " + spellValue(v);
        return false;
    }
    // A finite value beyond the largest float, such as 1e39, is refused instead of turning into
    // infinity. Real infinities and NaNs pass.
    if (std::isfinite(wide) && std::fabs(wide) > static_cast<double>(FLT_MAX)) {
        why = "value " + spellValue(v) + " does not fit float";
        return false;
    }
    out = static_cast<float>(wide);
    return true;
}

// Reads the spelling that nanText writes. `digits` is 8 for a float and 16 for a double, and the
// length must match exactly: "nan(0x7fc00000)" has 6 + 8 + 1 = 15 characters. `bits` may be
// written even when the answer is false.
bool nanBits(std::string_view text, int digits, std::uint64_t &bits) {
    const std::size_t size = 7 + static_cast<std::size_t>(digits);
    if (text.size() != size || text.substr(0, 6) != "nan(0x" || text.back() != ')') return false;
    const char *first = text.data() + 6, *last = text.data() + size - 1;
    // Both letter cases are accepted. Stopping before `last` means that some character was not a
    // hex digit.
    const auto res = std::from_chars(first, last, bits, 16);
    if (res.ec != std::errc() || res.ptr != last) return false;
    // Only a NaN is spelled so: all exponent bits set and a non-zero fraction.
    const std::uint64_t exponent = digits == 16 ? 0x7FF0000000000000u : 0x7F800000u;
    // The fraction test is what tells a NaN from an infinity: as a float, 7f800000 has all
    // exponent bits set but a zero fraction and is refused, while 7f800001 is accepted.
    const std::uint64_t fraction = digits == 16 ? 0x000FFFFFFFFFFFFFu : 0x007FFFFFu;
    return (bits & exponent) == exponent && (bits & fraction) != 0;
}

namespace {

// A NaN's whole bit pattern (sign and payload), as nanBits reads it back.
template <typename Bits> std::string nanText(Bits bits) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "nan(0x";
    // Writes the highest four bits first and keeps leading zeros, as nanBits insists on the full
    // width. For 32 bits the shift runs from 28 down to 0, which makes 8 digits.
    for (int shift = static_cast<int>(sizeof(Bits) * 8) - 4; shift >= 0; shift -= 4) out += hex[(bits >> shift) & 15];
    return out + ")";
}

} // namespace

std::string formatFloat(float v) {
    if (std::isnan(v)) return nanText(std::bit_cast<std::uint32_t>(v));
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// Separate from formatFloat because the shortest text that reads back depends on the type.
std::string formatDouble(double v) {
    if (std::isnan(v)) return nanText(std::bit_cast<std::uint64_t>(v));
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// Bytes from 0x80 up are copied unchanged, so UTF-8 survives quoting. The input may hold zero
// bytes, as its length comes from the view.
std::string quoteString(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Other control characters and DEL get exactly two hex digits: byte 0x01 becomes \x01.
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

// `most` counts bytes before quoting, so escapes and the size note can make the result longer than
// that. Text that fits is quoted whole, without the note.
std::string quotePrefix(std::string_view s, std::size_t most) {
    if (s.size() <= most) return quoteString(s);
    // s[cut] is the first byte left out, and it exists because the text is longer than `most`.
    // While it is a continuation byte the cut moves back to the start of its character: with
    // `most` at 2, "a" followed by a three-byte character is cut to "a".
    std::size_t cut = most;
    // Never in the middle of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return quoteString(s.substr(0, cut)) + "... (" + std::to_string(s.size()) + " bytes)";
}

// Packs the first character into the highest byte, so "ABCD" gives 0x41424344. Zero serves as the
// failure value: no accepted text can give it, as each byte is at least 0x20.
std::uint32_t packId(std::string_view chars) {
    if (chars.size() != 4) return 0;
    std::uint32_t id = 0;
    for (const char ch : chars) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E) return 0;
        id = (id << 8) | c;
    }
    return id;
}

// True exactly for the ids that packId can produce; 0 is therefore not printable.
bool idPrintable(std::uint32_t id) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned c = (id >> shift) & 0xFF;
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Undoes packId, highest byte first. Unprintable bytes are written as hex, so 0x41420043 gives
// AB\x00C and the text can be longer than four characters.
std::string idText(std::uint32_t id) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned c = (id >> shift) & 0xFF;
        if (c < 0x20 || c > 0x7E) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Accepts ASCII letters, digits and underscores, with no digit in front: "A1" passes, "1A" does
// not. Comparing ranges directly keeps the answer independent of the locale.
bool tokenValid(std::string_view token) {
    if (token.empty()) return false;
    for (std::size_t k = 0; k < token.size(); ++k) {
        const char c = token[k];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!(letter || (k > 0 && digit))) return false;
    }
    return true;
}

Block::Block(std::string tok, std::uint32_t blockId, bool isLeaf)
    : id(blockId), token(std::move(tok)), leaf(isLeaf) {}

// These return the block itself, so that calls can be chained. The order of the calls is the order
// of the values, and so the index the getters take.
Block &Block::addU1(std::uint8_t v) { return addValue(Value::u1(v)); }
Block &Block::addU2(std::uint16_t v) { return addValue(Value::u2(v)); }
Block &Block::addU4(std::uint32_t v) { return addValue(Value::u4(v)); }
Block &Block::addI4(std::int32_t v) { return addValue(Value::i4(v)); }
Block &Block::addFloat(float v) { return addValue(Value::f4(v)); }
Block &Block::addDouble(double v) { return addValue(Value::f8(v)); }
Block &Block::addString(std::string v) { return addValue(Value::str(std::move(v))); }
Block &Block::addValue(Value v) {
    values.push_back(std::move(v));
    return *this;
}

// Returns the stored child, not this block, so a chained call goes one level deeper. The reference
// points into `children`; fill the child before adding a sibling, as adding may move what the
// container holds.
Block &Block::add(Block child) {
    // A block created as a leaf stops being one once it has a child.
    leaf = false;
    children.push_back(std::move(child));
    return children.back();
}

Block &Block::add(std::string tok, std::uint32_t blockId) { return add(Block(std::move(tok), blockId)); }

// Looks at direct children only and returns the first match, or null. Where a token may be
// repeated, findAll gives every match in order.
const Block *Block::find(std::string_view tok) const {
    for (const Block &c : children)
        if (c.token == tok) return &c;
    return nullptr;
}

Block *Block::find(std::string_view tok) {
    for (Block &c : children)
        if (c.token == tok) return &c;
    return nullptr;
}

// For children that must be there. The error carries the position of this block, since an absent
// child has none.
const Block &Block::get(std::string_view tok) const {
    if (const Block *c = find(tok)) return *c;
    throw StorageError(fault("no " + std::string(tok) + " block in " + label()));
}

// The pointers refer to this block's own children and must not be kept across a change to them.
std::vector<const Block *> Block::findAll(std::string_view tok) const {
    std::vector<const Block *> out;
    for (const Block &c : children)
        if (c.token == tok) out.push_back(&c);
    return out;
}

// Names the block for messages, from the best to the poorest choice: its token, its id as
// characters, or a fixed text. An id of 0 counts as none.
std::string Block::label() const {
    if (!token.empty()) return token;
    if (id != 0) return idText(id);
    return "(unnamed block)";
}

// A line number above 0 marks the position as one in text, otherwise it is reported as a byte
// offset. A block without a source has no position to report, so its message is the bare text.
StorageFault Block::fault(std::string what) const {
    StorageFault f;
    f.source = source ? *source : std::string();
    f.form = pos.line > 0 ? StorageForm::Text : StorageForm::Binary;
    f.pos = pos;
    f.hasPos = source != nullptr;
    f.what = std::move(what);
    return f;
}

// Points at the value itself when it has a line of its own; otherwise the position of the block
// stands.
StorageFault Block::fault(std::string what, const Value &at) const {
    StorageFault f = fault(std::move(what));
    if (at.pos.line > 0) f.pos = at.pos;
    return f;
}

// `index` counts from 0 but the message counts from 1: index 2 in a block of two values reports
// that value 3 is missing.
const Value &Block::value(std::size_t index) const {
    if (index >= values.size())
        throw StorageError(fault(label() + " has " + std::to_string(values.size()) + " value" +
                                 (values.size() == 1 ? "" : "s") + ", value " + std::to_string(index + 1) +
                                 " is missing"));
    return values[index];
}

namespace {

// The shared body of the typed getters: T selects the convertValue overload, and its reason is
// wrapped with the block's label, the value's number and its position.
template <typename T>
T typedValue(const Block &b, std::size_t index) {
    const Value &v = b.value(index);
    T out{};
    std::string why;
    if (!convertValue(v, out, why))
        throw StorageError(b.fault(b.label() + " value " + std::to_string(index + 1) + ": " + why, v));
    return out;
}

} // namespace

// The getters go by whether the value fits, not by its stored kind: getU1 accepts a u4 of 200 and
// throws for one of 300.
double Block::getDouble(std::size_t index) const { return typedValue<double>(*this, index); }
float Block::getFloat(std::size_t index) const { return typedValue<float>(*this, index); }
std::int32_t Block::getI4(std::size_t index) const { return typedValue<std::int32_t>(*this, index); }
std::uint32_t Block::getU4(std::size_t index) const { return typedValue<std::uint32_t>(*this, index); }
std::uint16_t Block::getU2(std::size_t index) const { return typedValue<std::uint16_t>(*this, index); }
std::uint8_t Block::getU1(std::size_t index) const { return typedValue<std::uint8_t>(*this, index); }

bool Block::getBool(std::size_t index) const {
    const Value &v = value(index);
    std::int64_t n = 0;
    std::string why;
    if (!convertValue(v, n, why) || (n != 0 && n != 1))
        throw StorageError(fault(label() + " value " + std::to_string(index + 1) + ": expected 0 or 1, found " +
                                     spellValue(v),
                                 v));
    return n == 1;
}

// Converts nothing: identifiers and number literals are refused although they carry text as well.
// The reference points into this block and lives no longer than the value.
const std::string &Block::getString(std::size_t index) const {
    const Value &v = value(index);
    if (v.kind != ValueKind::String)
        throw StorageError(fault(label() + " value " + std::to_string(index + 1) + ": expected a string, found " +
                                     spellValue(v),
                                 v));
    return v.text;
}

// Both bounds are included. With 2 and 3 as bounds, a block of five values reports "takes 2 to 3
// values, found 5".
void Block::expectValues(std::size_t least, std::size_t most) const {
    const std::size_t n = values.size();
    if (n >= least && n <= most) return;
    std::string want = least == most ? std::to_string(least)
                                     : std::to_string(least) + " to " + std::to_string(most);
    throw StorageError(fault(label() + " takes " + want + " value" + (most == 1 ? "" : "s") + ", found " +
                             std::to_string(n)));
}

// Does not look at the bytes to choose a parser; a caller that does not know the form can ask
// detectForm first.
ParseResult parse(std::string_view bytes, StorageForm form, std::string source) {
    return form == StorageForm::Binary ? parseBinary(bytes, std::move(source))
                                       : parseText(bytes, std::move(source));
}

std::string serialize(const BlockList &blocks, StorageForm form) {
    return form == StorageForm::Binary ? serializeBinary(blocks) : serializeText(blocks);
}

std::string imageKindOf(std::string_view bytes) {
    // The TIFF signatures contain a zero byte, so their lengths are given explicitly; built from
    // the bare literal, a view would end before it.
    static constexpr struct {
        std::string_view signature;
        const char *kind;
    } Images[] = {
        {"\x89PNG\r\n\x1a\n", "PNG"},
        {"\x76\x2f\x31\x01", "EXR"},
        {"\xff\xd8\xff", "JPEG"},
        {"GIF87a", "GIF"},
        {"GIF89a", "GIF"},
        {std::string_view("II*\0", 4), "TIFF"},
        {std::string_view("MM\0*", 4), "TIFF"},
    };
    for (const auto &image : Images)
        if (bytes.starts_with(image.signature)) return image.kind;
    // Other formats share the RIFF container, so its opening bytes are not enough and the form
    // type at byte 8 decides. The size test comes first because substr throws when its start lies
    // past the end.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "WebP";
    return "";
}

} // namespace qelhost
