#include "start_params.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

// The decoder reads the body in one pass from memory. Clients see its messages
// and error positions, so both follow fixed rules:
//   - an error is reported at a byte offset p, shown as line = 1 + line feeds
//     before p, column = bytes between the last of those line feeds and p;
//   - a syntax error is reported just past the byte that shows it, an error
//     at the end of the body at the body's length;
//   - a value of the wrong type is reported just past a scalar, at the
//     opening bracket of an array or object.
// Skipped members are walked without recursion, with one bit per open
// bracket, so any depth decodes in linear time on a bounded call stack.

namespace hub {

namespace {

constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_string = "EOF while parsing a string";

struct Failure {
    std::size_t offset;
    std::string message;
};

[[noreturn]] void fail(std::size_t offset, std::string message) { throw Failure{offset, std::move(message)}; }

std::string position_text(std::string_view body, std::size_t offset) {
    std::string_view before = body.substr(0, offset);
    std::size_t lines = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::size_t last_lf = before.rfind('\n');
    std::size_t column = last_lf == std::string_view::npos ? offset : offset - last_lf - 1;
    return " at line " + std::to_string(lines) + " column " + std::to_string(column);
}

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len) return false;
        unsigned char second = static_cast<unsigned char>(s[i + 1]);
        if (second < lo || second > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            unsigned char b = static_cast<unsigned char>(s[i + k]);
            if (b < 0x80 || b > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A float in plain decimal notation with the fewest significant digits that
// read back as the same double, and always with a fractional part: 1.0,
// 100000.0, 0.0000001, -0.0, 1.5. The ".0" keeps a float apart from an
// integer in a message; plain notation avoids a second spelling of the same
// value (1e5 versus 100000.0).
std::string float_text(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, ec == std::errc{} ? static_cast<std::size_t>(end - buf) : 0);
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    long point = 1L + exponent;  // digits before the decimal point
    long count = static_cast<long>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// A decoded string as it appears in a message: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

enum class StringMode {
    Decode,  // escapes resolved, surrogates paired, result valid UTF-8
    Skip,    // only well-formed: valid escapes, no control characters
};

enum class Next { Close, Another };

class Decoder {
public:
    explicit Decoder(std::string_view body) : in_(body) {}

    StartParams document() {
        skip_ws();
        if (at_end()) fail(in_.size(), std::string(eof_value));
        StartParams params;
        if (in_[pos_] == '{') {
            ++pos_;
            params = object();
        } else if (in_[pos_] == '[') {
            ++pos_;
            params = array();
        } else {
            wrong_type("struct StartParams");
        }
        skip_ws();
        if (!at_end()) fail(pos_ + 1, "trailing characters");
        return params;
    }

private:
    bool at_end() const { return pos_ == in_.size(); }

    void skip_ws() {
        while (pos_ < in_.size()) {
            char c = in_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    StartParams object() {
        std::optional<std::string> path, arg;
        for (Next n = open_container('}'); n == Next::Another; n = after_item('}')) {
            std::string name = member_name(StringMode::Decode);
            std::optional<std::string>* field = name == "path" ? &path : name == "arg" ? &arg : nullptr;
            // A repeated member fails at its name, whatever its value would be.
            if (field && *field) fail(pos_, "duplicate field `" + name + "`");
            expect_colon();
            if (field) {
                *field = string_value();
            } else {
                skip_value();
            }
        }
        if (!path) fail(pos_, "missing field `path`");
        if (!arg) fail(pos_, "missing field `arg`");
        return StartParams{std::move(*path), std::move(*arg)};
    }

    StartParams array() {
        std::string elements[2];
        std::size_t count = 0;
        for (Next n = open_container(']'); n == Next::Another; n = after_item(']')) {
            if (count == 2) fail(pos_ + 1, "trailing characters");
            elements[count++] = string_value();
        }
        if (count < 2) {
            fail(pos_, "invalid length " + std::to_string(count) + ", expected struct StartParams with 2 elements");
        }
        return StartParams{std::move(elements[0]), std::move(elements[1])};
    }

    // Just past "[" or "{": Close when the container is empty (and now
    // closed), Another when its first item starts at pos_.
    Next open_container(char close) {
        skip_ws();
        if (at_end()) fail(in_.size(), std::string(close == '}' ? eof_object : eof_list));
        if (in_[pos_] == close) {
            ++pos_;
            return Next::Close;
        }
        return Next::Another;
    }

    // Just past an item of a container: Close when the container closes
    // here, Another when a "," was read and the next item starts at pos_.
    Next after_item(char close) {
        skip_ws();
        if (at_end()) fail(in_.size(), std::string(close == '}' ? eof_object : eof_list));
        char c = in_[pos_];
        if (c == close) {
            ++pos_;
            return Next::Close;
        }
        if (c != ',') fail(pos_ + 1, close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (at_end()) fail(in_.size(), std::string(eof_value));
        if (in_[pos_] == close) fail(pos_ + 1, "trailing comma");
        return Next::Another;
    }

    std::string member_name(StringMode mode) {
        if (in_[pos_] != '"') fail(pos_ + 1, "key must be a string");
        ++pos_;
        return string_body(mode);
    }

    void expect_colon() {
        skip_ws();
        if (at_end()) fail(in_.size(), std::string(eof_object));
        if (in_[pos_] != ':') fail(pos_ + 1, "expected `:`");
        ++pos_;
    }

    // The value of "path" or "arg", or an element of the array form.
    std::string string_value() {
        skip_ws();
        if (at_end()) fail(in_.size(), std::string(eof_value));
        if (in_[pos_] == '"') {
            ++pos_;
            return string_body(StringMode::Decode);
        }
        wrong_type("a string");
    }

    // Reads the value at pos_ (not a string where a string is wanted, not an
    // object or array where those are wanted) and fails with what it is.
    [[noreturn]] void wrong_type(std::string_view expected) {
        std::size_t at = pos_;
        std::string found;
        switch (in_[pos_]) {
            case '[': found = "sequence"; break;
            case '{': found = "map"; break;
            case '"':
                ++pos_;
                found = "string " + quoted(string_body(StringMode::Decode));
                at = pos_;
                break;
            case 'n': case 't': case 'f': {
                found = literal();
                at = pos_;
                break;
            }
            default:
                if (in_[pos_] == '-' || (in_[pos_] >= '0' && in_[pos_] <= '9')) {
                    found = number_description(number());
                    at = pos_;
                } else {
                    fail(pos_ + 1, "expected value");
                }
        }
        fail(at, "invalid type: " + found + ", expected " + std::string(expected));
    }

    // ---------------------------------------------------------------- scalars

    // At "n", "t" or "f"; returns the literal as a message describes it.
    std::string_view literal() {
        std::string_view word = in_[pos_] == 'n' ? "null" : in_[pos_] == 't' ? "true" : "false";
        for (std::size_t k = 1; k < word.size(); ++k) {
            std::size_t p = pos_ + k;
            if (p == in_.size()) fail(in_.size(), std::string(eof_value));
            if (in_[p] != word[k]) fail(p + 1, "expected ident");
        }
        pos_ += word.size();
        if (word == "null") return "null";
        return word == "true" ? "boolean `true`" : "boolean `false`";
    }

    struct NumberText {
        std::string_view text;
        bool integral;  // no fraction, no exponent
    };

    // At "-" or a digit; checks the number's form and moves past it.
    NumberText number() {
        std::size_t start = pos_;
        if (in_[pos_] == '-') ++pos_;
        auto digit_here = [&] { return !at_end() && in_[pos_] >= '0' && in_[pos_] <= '9'; };
        auto require_digit = [&] {
            if (at_end()) fail(in_.size(), std::string(eof_value));
            if (!digit_here()) fail(pos_ + 1, "invalid number");
        };
        require_digit();
        if (in_[pos_] == '0') {
            ++pos_;
            if (digit_here()) fail(pos_ + 1, "invalid number");  // one leading zero only
        } else {
            while (digit_here()) ++pos_;
        }
        bool integral = true;
        if (!at_end() && in_[pos_] == '.') {
            integral = false;
            ++pos_;
            require_digit();
            while (digit_here()) ++pos_;
        }
        if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
            require_digit();
            while (digit_here()) ++pos_;
        }
        return {in_.substr(start, pos_ - start), integral};
    }

    // What a number is, for a message; fails when it lies beyond the range of
    // a double. pos_ is just past the number.
    std::string number_description(NumberText n) {
        std::string_view t = n.text;
        bool negative = t.front() == '-';
        if (n.integral) {
            std::string_view magnitude_text = negative ? t.substr(1) : t;
            std::uint64_t magnitude = 0;
            auto [ptr, ec] = std::from_chars(magnitude_text.data(), magnitude_text.data() + magnitude_text.size(),
                                             magnitude);
            if (ec == std::errc{}) {
                constexpr std::uint64_t min_i64_magnitude = std::uint64_t{1} << 63;
                if (!negative) return "integer `" + std::to_string(magnitude) + "`";
                // -0 has no integer form that keeps its sign, so it stays a float.
                if (magnitude != 0 && magnitude <= min_i64_magnitude) {
                    return "integer `-" + std::to_string(magnitude) + "`";
                }
            }
        }
        double value = 0;
        auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
        if (ec == std::errc::result_out_of_range) {
            if (beyond_one(t)) fail(pos_, "number out of range");
            value = negative ? -0.0 : 0.0;  // too small: rounds to zero
        }
        return "floating point `" + float_text(value) + "`";
    }

    // For a well-formed number that a double cannot hold: whether its
    // magnitude is at least 1 (an overflow) rather than below it (an underflow).
    static bool beyond_one(std::string_view t) {
        if (t.front() == '-') t.remove_prefix(1);
        std::size_t e = t.find_first_of("eE");
        std::string_view mantissa = t.substr(0, e);
        std::int64_t exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view x = t.substr(e + 1);
            bool neg = x.front() == '-';
            if (x.front() == '+' || x.front() == '-') x.remove_prefix(1);
            constexpr std::int64_t cap = std::int64_t{1} << 40;  // far beyond any double
            for (char c : x) {
                exponent = std::min<std::int64_t>(cap, exponent * 10 + (c - '0'));
            }
            if (neg) exponent = -exponent;
        }
        // value = 0.d1d2... x 10^(scale + exponent) with d1 the first nonzero digit
        std::size_t dot = mantissa.find('.');
        std::string_view whole = mantissa.substr(0, dot);
        std::size_t first_nonzero = whole.find_first_not_of('0');
        std::int64_t scale;
        if (first_nonzero != std::string_view::npos) {
            scale = static_cast<std::int64_t>(whole.size() - first_nonzero);
        } else {
            std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
            std::size_t nz = fraction.find_first_not_of('0');
            if (nz == std::string_view::npos) return false;  // zero
            scale = -static_cast<std::int64_t>(nz);
        }
        return scale + exponent > 0;
    }

    // Just past the opening quote; moves past the closing one. In Decode mode
    // returns the decoded text.
    std::string string_body(StringMode mode) {
        const bool decode = mode == StringMode::Decode;
        std::string out;
        std::size_t run = pos_;  // start of raw bytes not yet copied
        for (;;) {
            while (pos_ < in_.size()) {
                unsigned char c = static_cast<unsigned char>(in_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++pos_;
            }
            if (at_end()) fail(in_.size(), std::string(eof_string));
            char c = in_[pos_];
            if (decode) out.append(in_.data() + run, pos_ - run);
            ++pos_;
            if (c == '"') break;
            if (c != '\\') fail(pos_, "control character (\\u0000-\\u001F) found while parsing a string");
            escape(decode, out);
            run = pos_;
        }
        if (decode && !valid_utf8(out)) fail(pos_, "invalid unicode code point");
        return out;
    }

    // Just past a backslash.
    void escape(bool decode, std::string& out) {
        if (at_end()) fail(in_.size(), std::string(eof_string));
        char c = in_[pos_++];
        char plain;
        switch (c) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                std::uint32_t unit = hex4();
                // A skipped string is only checked for form; unpaired
                // surrogates matter only where the text is used.
                if (decode) append_utf8(out, code_point(unit));
                return;
            }
            default:
                fail(pos_, "invalid escape");
        }
        if (decode) out += plain;
    }

    // The code point of a \u escape whose first unit was just read; reads the
    // second unit of a surrogate pair.
    std::uint32_t code_point(std::uint32_t unit) {
        if (unit >= 0xDC00 && unit <= 0xDFFF) fail(pos_, "lone leading surrogate in hex escape");
        if (unit < 0xD800 || unit > 0xDBFF) return unit;
        for (char want : {'\\', 'u'}) {
            if (at_end()) fail(in_.size(), std::string(eof_string));
            if (in_[pos_++] != want) fail(pos_, "unexpected end of hex escape");
        }
        std::uint32_t low = hex4();
        if (low < 0xDC00 || low > 0xDFFF) fail(pos_, "lone leading surrogate in hex escape");
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }

    // The four hexadecimal digits of a \u escape.
    std::uint32_t hex4() {
        if (in_.size() - pos_ < 4) fail(in_.size(), std::string(eof_string));
        std::uint32_t unit = 0;
        bool ok = true;
        for (int k = 0; k < 4; ++k) {
            int d = hex_digit(in_[pos_ + static_cast<std::size_t>(k)]);
            ok = ok && d >= 0;
            unit = unit * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
        }
        pos_ += 4;
        if (!ok) fail(pos_, "invalid escape");
        return unit;
    }

    // ---------------------------------------------------------------- skipping

    // The value of a member that is not decoded: checked for form only, any
    // depth, without recursion.
    void skip_value() {
        std::vector<bool> open;  // the enclosing containers, innermost last; true for an object
        for (;;) {
            // A value is due at pos_ (after skipping whitespace).
            skip_ws();
            if (at_end()) fail(in_.size(), std::string(eof_value));
            char c = in_[pos_];
            if (c == '[' || c == '{') {
                ++pos_;
                bool is_object = c == '{';
                if (open_container(is_object ? '}' : ']') == Next::Another) {
                    open.push_back(is_object);
                    if (is_object) {
                        member_name(StringMode::Skip);
                        expect_colon();
                    }
                    continue;
                }
            } else {
                skip_scalar();
            }
            // A value has ended: close every container that ends with it.
            for (;;) {
                if (open.empty()) return;
                bool is_object = open.back();
                if (after_item(is_object ? '}' : ']') == Next::Close) {
                    open.pop_back();
                    continue;
                }
                if (is_object) {
                    member_name(StringMode::Skip);
                    expect_colon();
                }
                break;
            }
        }
    }

    void skip_scalar() {
        char c = in_[pos_];
        if (c == '"') {
            ++pos_;
            string_body(StringMode::Skip);
        } else if (c == 'n' || c == 't' || c == 'f') {
            literal();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            number();  // its range is never examined
        } else {
            fail(pos_ + 1, "expected value");
        }
    }

    std::string_view in_;
    std::size_t pos_ = 0;
};

}  // namespace

std::variant<StartParams, DecodeError> decode_start_params(std::string_view body) {
    try {
        return Decoder(body).document();
    } catch (const Failure& f) {
        return DecodeError{f.message + position_text(body, f.offset)};
    }
}

}  // namespace hub
