// Text form of the block tree: parser and serialiser.
#include <algorithm>
#include <charconv>
#include <memory>

#include "core/files.h"
#include "storage/storage.h"

namespace qelhost {

namespace {

// A carriage return counts as space, so a CRLF line ends like an LF one. '\n' is left out because
// it ends a block's line.
bool horizontalSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool tokenStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool tokenChar(char c) { return tokenStart(c) || (c >= '0' && c <= '9'); }

// True for tab and CR as well, so callers that allow those test them separately. The cast keeps
// bytes from 0x80 up, negative where char is signed, from passing as control bytes.
bool controlByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// A number or other bare word runs up to whitespace, a quote, a brace, a
// comment or a control byte.
bool wordChar(char c) {
    return !controlByte(c) && c != ' ' && c != '"' && c != '{' && c != '}' && c != '#';
}

std::string byteText(char c) {
    static const char hex[] = "0123456789ABCDEF";
    const auto u = static_cast<unsigned char>(c);
    return std::string("0x") + hex[u >> 4] + hex[u & 15];
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the bytes once, front to back, with one cursor. A block ended by its line goes straight to
// siblings(); one with '{' waits on open_, gathers its children there and joins its parent when
// its '}' is read. Helpers answer false after storing the fault, and each caller passes that up to
// run(). An instance serves one run, since the result is moved out, and the bytes must outlive it.
class TextParser {
public:
    TextParser(std::string_view bytes, std::string source)
        : in_(bytes), source_(std::make_shared<const std::string>(std::move(source))) {}

    ParseResult run() {
        ParseResult result;
        // Line lengths are checked over the whole input before any block is parsed, so this fault
        // wins over an earlier syntax fault.
        if (const std::size_t line = longLine(); line != 0) {
            result.error = makeFault(SourcePos{0, static_cast<int>(line), 1},
                                     "the line is longer than " + std::to_string(MaxTextLineBytes) + " bytes");
            return result;
        }
        if (!parseAll()) {
            result.error = fault_;
            return result;
        }
        // Input of only blank lines and comments ends here too.
        if (top_.empty()) {
            result.error = makeFault(SourcePos{0, 1, 1}, "empty input (no blocks)");
            return result;
        }
        result.blocks = std::move(top_);
        return result;
    }

private:
    // The number of the first line longer than MaxTextLineBytes, or 0.
    std::size_t longLine() const {
        std::size_t line = 1;
        for (std::size_t start = 0; start < in_.size(); ++line) {
            // A last line without a newline makes find answer npos, which min turns into the end
            // of the input. The length leaves out '\n' but counts a '\r'; exactly 1048576 bytes
            // still pass.
            const std::size_t end = std::min(in_.find('\n', start), in_.size());
            if (end - start > MaxTextLineBytes) return line;
            start = end + 1;
        }
        return 0;
    }

    bool eof() const { return at_ >= in_.size(); }
    // Must not be called at the end of the input; callers test eof() first.
    char peek() const { return in_[at_]; }
    SourcePos here() const { return SourcePos{at_, line_, column_}; }

    // The only place that moves the cursor, so offset, line and column stay in step. A tab counts
    // as one column.
    void advance() {
        if (in_[at_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++at_;
    }

    void skipSpace() {
        while (!eof() && horizontalSpace(peek())) advance();
    }

    StorageFault makeFault(const SourcePos &pos, std::string what) const {
        StorageFault f;
        f.source = *source_;
        f.form = StorageForm::Text;
        f.pos = pos;
        f.what = std::move(what);
        return f;
    }

    bool fail(const SourcePos &pos, std::string what) {
        fault_ = makeFault(pos, std::move(what));
        return false;
    }

    // After a token, a value or a brace: whitespace, the end of the line or a
    // comment must follow.
    bool expectSeparator(const char *after) {
        // Only looks and consumes nothing. Without this check, Lens{ or "a""b" would be taken as
        // if spaces stood between the parts.
        if (eof() || horizontalSpace(peek()) || peek() == '\n' || peek() == '#') return true;
        if (controlByte(peek())) return fail(here(), "unexpected byte " + byteText(peek()));
        return fail(here(), std::string("expected a space after ") + after + ", found '" + peek() + "'");
    }

    // Whatever is left of the line must be blank or a comment.
    bool expectLineEnd(const char *after) {
        skipSpace();
        if (!eof() && peek() == '#') {
            while (!eof() && peek() != '\n') advance();
        }
        // The end of the input serves as a line end, so the last line needs no newline.
        if (eof()) return true;
        if (peek() == '\n') {
            advance();
            return true;
        }
        if (controlByte(peek())) return fail(here(), "unexpected byte " + byteText(peek()));
        return fail(here(), std::string("unexpected text after ") + after);
    }

    // The list that a finished block joins. The answer changes with each push or pop of open_, so
    // ask for it afresh each time.
    std::vector<Block> &siblings() { return open_.empty() ? top_ : open_.back().children; }

    // Each turn looks at the first character that is not a space and decides what the line is.
    // Blank and comment lines leave no trace in the tree.
    bool parseAll() {
        while (true) {
            skipSpace();
            if (eof()) break;
            const char c = peek();
            if (c == '\n') {
                advance();
            } else if (c == '#') {
                while (!eof() && peek() != '\n') advance();
            } else if (c == '}') {
                if (open_.empty()) return fail(here(), "'}' without an open block");
                advance();
                // The block must leave open_ before siblings() is asked, since only then does that
                // name the parent's list, or top_ for an outermost block.
                Block done = std::move(open_.back());
                open_.pop_back();
                siblings().push_back(std::move(done));
                if (!expectLineEnd("'}'")) return false;
            } else if (tokenStart(c)) {
                if (!parseBlockLine()) return false;
            } else if (controlByte(c)) {
                return fail(here(), "unexpected byte " + byteText(c));
            } else {
                return fail(here(), std::string("expected a block token, found '") + c + "'");
            }
        }
        if (!open_.empty()) {
            // Names the innermost open block and the line it began on, while the fault's place is
            // the end of the input.
            const Block &b = open_.back();
            return fail(here(), "block " + b.token + " opened at line " + std::to_string(b.pos.line) +
                                    " is not closed");
        }
        return true;
    }

    bool parseBlockLine() {
        Block block;
        block.pos = here();
        block.source = source_;
        const std::size_t start = at_;
        while (!eof() && tokenChar(peek())) advance();
        block.token = std::string(in_.substr(start, at_ - start));
        if (!expectSeparator("the block token")) return false;
        while (true) {
            skipSpace();
            if (eof() || peek() == '\n' || peek() == '#') {
                siblings().push_back(std::move(block));
                return expectLineEnd("the block");
            }
            if (peek() == '{') {
                // Kept because expectLineEnd moves the cursor to the next line before the nesting
                // fault can be reported.
                const SourcePos brace = here();
                advance();
                if (!expectLineEnd("'{'")) return false;
                // The block is not yet on open_, so 256 blocks may be open at once and the 257th
                // '{' fails.
                if (static_cast<int>(open_.size()) >= MaxNesting)
                    return fail(brace, "blocks nested deeper than " + std::to_string(MaxNesting));
                // Set even if no child follows, so that an empty pair of braces is written back as
                // braces.
                block.leaf = false;
                open_.push_back(std::move(block));
                return true;
            }
            if (peek() == '}') return fail(here(), "'}' must stand on a line of its own");
            Value v;
            if (peek() == '"') {
                if (!parseString(v)) return false;
            } else if (!parseNumber(v)) {
                return false;
            }
            block.values.push_back(std::move(v));
            if (!expectSeparator("a value")) return false;
        }
    }

    // Takes any bare word: a number, a NaN spelling or an identifier. The caller has already dealt
    // with the end of input, spaces, quotes, braces and '#', so peek() is valid when the word
    // turns out empty.
    bool parseNumber(Value &v) {
        v.pos = here();
        const std::size_t start = at_;
        while (!eof() && wordChar(peek())) advance();
        if (at_ == start) {
            if (controlByte(peek())) return fail(here(), "unexpected byte " + byteText(peek()));
            return fail(here(), std::string("unexpected '") + peek() + "'");
        }
        const std::string_view word = in_.substr(start, at_ - start);
        std::uint64_t bits = 0;
        // Only the spelling is tested here; the bits are dropped and the literal is kept for
        // whoever reads the value.
        if (nanBits(word, 8, bits) || nanBits(word, 16, bits)) {
            v.kind = ValueKind::Number;
            v.text = std::string(word);
            return true;
        }
        double probe = 0.0;
        // The probe only tests the syntax and its value is discarded. The whole word must be used
        // up: "inf" is a number, but for "infant" the match stops after three characters, so it
        // becomes an identifier, and "35x" is refused.
        const auto res = std::from_chars(word.data(), word.data() + word.size(), probe);
        if (res.ptr != word.data() + word.size() || (res.ec != std::errc() && res.ec != std::errc::result_out_of_range)) {
            // A word that is no number but could be a token is a block
            // identifier; which row it names is up to the reader.
            if (tokenValid(word)) {
                v.kind = ValueKind::Id;
                v.text = std::string(word);
                return true;
            }
            return fail(v.pos, "'" + std::string(word) + "' is not a number");
        }
        // Covers literals too large for a double, such as 1e999.
        if (res.ec == std::errc::result_out_of_range)
            return fail(v.pos, "number " + std::string(word) + " is out of range");
        v.kind = ValueKind::Number;
        v.text = std::string(word);
        return true;
    }

    bool parseString(Value &v) {
        v.pos = here();
        v.kind = ValueKind::String;
        advance();  // the opening quote
        while (true) {
            // Strings cannot run over a line end. The fault points at the opening quote, as the
            // place where the line ends says little.
            if (eof() || peek() == '\n') return fail(v.pos, "unterminated string");
            const char c = peek();
            if (c == '"') {
                advance();
                return true;
            }
            if (c == '\\') {
                // Escape faults point at the backslash, which the cursor has passed by the time
                // they are found.
                const SourcePos esc = here();
                advance();
                if (eof() || peek() == '\n') return fail(v.pos, "unterminated string");
                const char e = peek();
                advance();
                switch (e) {
                case '"': v.text += '"'; break;
                case '\\': v.text += '\\'; break;
                case 'n': v.text += '\n'; break;
                case 'r': v.text += '\r'; break;
                case 't': v.text += '\t'; break;
                case 'x': {
                    // Testing eof() first keeps peek() inside the input. A newline is no hex
                    // digit, so an escape cut short never runs into the next line.
                    const int hi = eof() ? -1 : hexDigit(peek());
                    if (hi < 0) return fail(esc, "\\x needs two hex digits");
                    advance();
                    const int lo = eof() ? -1 : hexDigit(peek());
                    if (lo < 0) return fail(esc, "\\x needs two hex digits");
                    advance();
                    // Strings are null-terminated in the binary form, so a NUL inside one would
                    // cut it short there.
                    if (hi == 0 && lo == 0) return fail(esc, "NUL byte in string");
                    // For \x41, hi is 4 and lo is 1, giving 65, the letter A.
                    v.text += static_cast<char>(hi * 16 + lo);
                    break;
                }
                default:
                    if (controlByte(e)) return fail(esc, "unknown escape before byte " + byteText(e));
                    return fail(esc, std::string("unknown escape '\\") + e + "'");
                }
                continue;
            }
            // A raw tab is kept as it is; other control bytes, a raw CR among them, need an
            // escape. Bytes from 0x80 up pass, so UTF-8 text needs none.
            if (controlByte(c) && c != '\t')
                return fail(here(), "unescaped control byte " + byteText(c) + " in string");
            v.text += c;
            advance();
        }
    }

    std::string_view in_;
    std::shared_ptr<const std::string> source_;
    std::size_t at_ = 0;
    int line_ = 1;
    int column_ = 1;
    std::vector<Block> top_;
    std::vector<Block> open_;  // blocks whose '}' has not come yet, outermost first
    StorageFault fault_;
};

// Appends the block and, by recursion, its children at two spaces per level. A throw leaves `out`
// half written, so it must be discarded then.
void writeBlock(const Block &b, int depth, std::string &out) {
    // Tested before the token, because a block parsed from binary has an empty token too and this
    // message tells the real cause.
    if (b.undecoded)
        throw StorageError(b.fault("block " + b.label() + " holds undecoded binary data and cannot be written as text"));
    if (!tokenValid(b.token))
        throw StorageError(b.fault("block " + b.label() + " has no valid text token" +
                                   (b.token.empty() ? std::string() : " ('" + b.token + "')")));
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += b.token;
    for (const Value &v : b.values) {
        // Identifiers are written bare, without quotes, so a token with a space or a leading digit
        // would not read back as the same value.
        if (v.kind == ValueKind::Id && !tokenValid(v.text))
            throw StorageError(b.fault("block " + b.label() + " holds identifier " + idText(v.u) +
                                           (v.text.empty() ? std::string(" without a token")
                                                           : " whose token ('" + v.text + "') is no valid text word"),
                                       v));
        out += ' ';
        out += spellValue(v);
    }
    // Both conditions matter: children force braces even on a block marked leaf, and a non-leaf
    // block without children still gets them.
    if (b.leaf && b.children.empty()) {
        out += '\n';
        return;
    }
    out += " {\n";
    for (const Block &c : b.children) writeBlock(c, depth + 1, out);
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += "}\n";
}

} // namespace

ParseResult parseText(std::string_view bytes, std::string source) {
    // A byte-order mark some editors put before UTF-8 text is no part of it.
    if (bytes.starts_with(ByteOrderMark)) bytes.remove_prefix(ByteOrderMark.size());
    return TextParser(bytes, std::move(source)).run();
}

// Gives the whole text or throws, since the partly filled string is lost with the exception. An
// empty list gives "", which parseText refuses as empty input.
std::string serializeText(const BlockList &blocks) {
    std::string out;
    for (const Block &b : blocks) writeBlock(b, 0, out);
    return out;
}

} // namespace qelhost
