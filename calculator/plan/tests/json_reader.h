/*
 * Turns JSON text into a tree of values that tests can query, and throws as soon as the text or a
 * query does not match. The free parse function builds a Reader, whose single cursor moves forward
 * through the input while its private parse calls itself for nested values. The resulting Value
 * holds its own copies of strings and numbers. Numbers are converted only when an accessor asks
 * for them, so a test chooses the type and precision.
 */
#pragma once

#include <charconv>
#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A small strict JSON reader for the tests of the planner's --json output:
// objects, arrays, strings (with the escapes the writer uses), numbers kept as
// their text so that a float reads back to its exact bits, true, false, null.
namespace jsonreader {

// type decides which of the other fields has meaning; the rest keep their defaults. A default
// Value is therefore a JSON null.
struct Value {
    enum class Type { Null, Boolean, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::string text;  // a number's text, or a string's value
    std::vector<Value> items;
    std::map<std::string, Value> members;

    // Unlike std::map's own operator[], this throws on a missing key instead of inserting one, so
    // a misspelt name fails the test.
    const Value& operator[](const std::string& key) const {
        const auto found = members.find(key);
        if (type != Type::Object || found == members.end()) {
            throw std::runtime_error("no member " + key);
        }
        return found->second;
    }
    // A member whose value is null still counts as present.
    bool has(const std::string& key) const { return members.count(key) != 0; }
    bool isNull() const { return type == Type::Null; }
    float asFloat() const {
        expect(Type::Number);
        float value = 0.0f;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be consumed: 1-2 passes the reader as a run of number characters but
        // stops here after the 1.
        if (error != std::errc() || end != text.data() + text.size()) {
            throw std::runtime_error("not a float: " + text);
        }
        return value;
    }
    double asDouble() const {
        expect(Type::Number);
        return std::stod(text);
    }
    long long asInteger() const {
        expect(Type::Number);
        long long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The same check refuses 1.0 and 1e3, which are numbers but not written as integers.
        if (error != std::errc() || end != text.data() + text.size()) {
            throw std::runtime_error("not an integer: " + text);
        }
        return value;
    }
    const std::string& asString() const {
        expect(Type::String);
        return text;
    }
    void expect(Type wanted) const {
        if (type != wanted) {
            throw std::runtime_error("wrong JSON type");
        }
    }
};

class Reader {
public:
    explicit Reader(std::string_view input) : input_(input) {}

    // Call it once per Reader, since the cursor is not reset. Blanks may follow the value,
    // anything else is an error.
    Value document() {
        Value value = parse();
        skipBlanks();
        if (at_ != input_.size()) {
            fail("text after the value");
        }
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(at_));
    }
    void skipBlanks() {
        while (at_ < input_.size() && (input_[at_] == ' ' || input_[at_] == '\n' ||
                                       input_[at_] == '\t' || input_[at_] == '\r')) {
            ++at_;
        }
    }
    // Blanks are skipped even when the character does not match, so call it only between tokens,
    // not inside a string.
    bool take(char c) {
        skipBlanks();
        if (at_ < input_.size() && input_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // What follows the word is left to the caller: truex fails in document() as text after the
    // value.
    void word(std::string_view expected) {
        if (input_.substr(at_, expected.size()) != expected) {
            fail("unknown word");
        }
        at_ += expected.size();
    }
    std::string string() {
        if (!take('"')) {
            fail("string expected");
        }
        std::string out;
        while (at_ < input_.size() && input_[at_] != '"') {
            char c = input_[at_++];
            // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed
            // and be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in a string");
            }
            if (c == '\\') {
                if (at_ >= input_.size()) {
                    fail("cut escape");
                }
                c = input_[at_++];
                if (c == 'u') {
                    const std::string hex(input_.substr(at_, 4));
                    at_ += 4;
                    out += static_cast<char>(std::stoi(hex, nullptr, 16));
                    continue;
                }
                if (c != '"' && c != '\\' && c != '/') {
                    fail("unknown escape");
                }
            }
            out += c;
        }
        // The loop stops only at a quote or at the end, so take has no blanks of the string to
        // skip.
        if (!take('"')) {
            fail("unterminated string");
        }
        return out;
    }
    Value parse() {
        skipBlanks();
        if (at_ >= input_.size()) {
            fail("value expected");
        }
        Value value;
        const char c = input_[at_];
        if (c == '{') {
            ++at_;
            value.type = Value::Type::Object;
            // The empty object is settled before the loop, which demands a key after each comma;
            // {"a":1,} is thus refused.
            if (take('}')) {
                return value;
            }
            do {
                skipBlanks();
                const std::string key = string();
                if (!take(':')) {
                    fail("':' expected");
                }
                // parse() runs before the insertion, and emplace reports false if the key is
                // already there, which would otherwise hide a repeated member.
                if (!value.members.emplace(key, parse()).second) {
                    fail("duplicate key " + key);
                }
            } while (take(','));
            if (!take('}')) {
                fail("'}' expected");
            }
        } else if (c == '[') {
            ++at_;
            value.type = Value::Type::Array;
            if (take(']')) {
                return value;
            }
            do {
                value.items.push_back(parse());
            } while (take(','));
            if (!take(']')) {
                fail("']' expected");
            }
        } else if (c == '"') {
            value.type = Value::Type::String;
            value.text = string();
        } else if (c == 't') {
            word("true");
            value.type = Value::Type::Boolean;
            value.boolean = true;
        } else if (c == 'f') {
            word("false");
            value.type = Value::Type::Boolean;
        } else if (c == 'n') {
            word("null");
        } else {
            // Only the character set is checked here; the form is judged when an accessor converts
            // the text.
            const size_t start = at_;
            while (at_ < input_.size() && std::string_view("+-0123456789.eE").find(input_[at_]) !=
                                              std::string_view::npos) {
                ++at_;
            }
            // Reached by a character that starts no value, such as the closing bracket in [1,].
            if (start == at_) {
                fail("unexpected character");
            }
            value.type = Value::Type::Number;
            value.text = std::string(input_.substr(start, at_ - start));
        }
        return value;
    }

    // A view, so the input text must outlive the Reader.
    std::string_view input_;
    size_t at_ = 0;
};

inline Value parse(std::string_view input) {
    return Reader(input).document();
}

}  // namespace jsonreader
