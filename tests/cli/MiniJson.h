// A small strict JSON reader for checking the tool's --json lines: objects, arrays,
// strings (with \" \\ \/ \b \f \n \r \t \uXXXX below 0x80, and \udc80..\udcff, which stand for
// the single bytes 0x80..0xff of a name that is not UTF-8), numbers, true, false, null.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qelv::test {

// Parses one JSON text into a tree of values, and throws std::runtime_error with the byte offset
// on the first thing it does not accept. A static entry point builds a short-lived reader, whose
// recursive descent picks a branch by the next non-blank character. All steps share one cursor
// that only moves forward, and each leaves it just past what it consumed. In the resulting tree
// the kind tells which of the other fields holds the value; the rest keep their defaults.
struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // Throws for a value that is not an object as well as for a missing key, so lookups can be
    // chained without checking the kind first. The reference lives as long as this value.
    const JsonValue& at(const std::string& key) const {
        const auto found = members.find(key);
        if (kind != Kind::Object || found == members.end()) throw std::runtime_error("no member " + key);
        return found->second;
    }
};

class JsonReader {
public:
    // Throws std::runtime_error unless text is exactly one JSON value (blanks around it allowed).
    static JsonValue parse(const std::string& text) {
        JsonReader reader(text);
        JsonValue value = reader.value();
        reader.blanks();
        // Without this check a valid beginning would be enough: "1 2" would give 1.
        if (reader.at_ != text.size()) reader.fail("text after the value");
        return value;
    }

private:
    explicit JsonReader(const std::string& text) : text_(text) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(what + " at offset " + std::to_string(at_));
    }
    void blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
    }
    // Skips blanks, then returns the next character without consuming it. Since it throws at the
    // end of the text, callers may read text_[at_] right after it.
    char peek() {
        blanks();
        if (at_ >= text_.size()) fail("unexpected end");
        return text_[at_];
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++at_;
    }
    // Moves the cursor only on a full match, so the words can be tried in turn. It does not look
    // at what follows: "truex" matches here and fails in the caller at the x.
    bool word(const char* w) {
        const std::string s(w);
        if (text_.compare(at_, s.size(), s) != 0) return false;
        at_ += s.size();
        return true;
    }

    JsonValue value() {
        JsonValue v;
        const char c = peek();
        if (c == '{') {
            v.kind = JsonValue::Kind::Object;
            ++at_;
            if (peek() == '}') return ++at_, v;
            for (;;) {
                // Also reached after a comma, so {"a":1,} is refused here.
                if (peek() != '"') fail("expected a member name");
                std::string key = string();
                expect(':');
                // The recursive call reads the whole member value before the insertion; emplace
                // reports false for a key already present.
                if (!v.members.emplace(key, value()).second) fail("duplicate member " + key);
                if (peek() == ',') { ++at_; continue; }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Kind::Array;
            ++at_;
            if (peek() == ']') return ++at_, v;
            for (;;) {
                // After a trailing comma, as in [1,], value() meets the bracket, takes it for a
                // number and fails.
                v.items.push_back(value());
                if (peek() == ',') { ++at_; continue; }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.text = string();
            return v;
        }
        if (word("true")) return v.kind = JsonValue::Kind::Boolean, v.boolean = true, v;
        if (word("false")) return v.kind = JsonValue::Kind::Boolean, v;
        if (word("null")) return v;
        // Whatever matched nothing above is tried as a number, so a stray letter is reported as
        // "expected a digit".
        v.kind = JsonValue::Kind::Number;
        v.number = number();
        return v;
    }

    std::string string() {
        expect('"');
        std::string out;
        // Reads text_ directly rather than through peek(), which would drop blanks inside the
        // string.
        while (at_ < text_.size() && text_[at_] != '"') {
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c < 0x20) fail("raw control character in a string");
            if (c != '\\') { out += static_cast<char>(c); continue; }
            if (at_ >= text_.size()) fail("unfinished escape");
            const char e = text_[at_++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (at_ + 4 > text_.size()) fail("short \\u escape");
                    const long code = std::strtol(text_.substr(at_, 4).c_str(), nullptr, 16);
                    if (code >= 0xdc80 && code <= 0xdcff) {
                        out += static_cast<char>(code - 0xdc00);
                    } else {
                        if (code >= 0x80) fail("\\u escape above 0x7f is not supported here");
                        out += static_cast<char>(code);
                    }
                    at_ += 4;
                    break;
                }
                default: fail("unknown escape");
            }
        }
        if (at_ >= text_.size()) fail("unterminated string");
        ++at_;
        return out;
    }

    // The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    double number() {
        const std::size_t start = at_;
        auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
            if (at_ == from) fail("expected a digit");
        };
        if (text_[at_] == '-') ++at_;
        // A leading zero stands alone: for 012 the number ends after the 0, and the caller then
        // fails on the 1.
        if (at_ < text_.size() && text_[at_] == '0') ++at_; else digits();
        if (at_ < text_.size() && text_[at_] == '.') { ++at_; digits(); }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            digits();
        }
        // strtod sees only the slice matched above, so forms it would also take, such as hex or
        // "inf", never get to it.
        return std::strtod(text_.substr(start, at_ - start).c_str(), nullptr);
    }

    // Not a copy: the text must outlive the reader, which holds because parse() keeps the reader
    // local.
    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace qelv::test
