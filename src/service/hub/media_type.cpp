#include "media_type.hpp"

#include <cstddef>

namespace hub {

namespace {

// tchar of RFC 7230: visible ASCII except the delimiters "(),/:;<=>?@[\]{}
bool is_tchar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

bool equals_lowercase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c | 0x20);
        if (c != static_cast<unsigned char>(lower[i])) return false;
    }
    return true;
}

class MediaTypeParser {
public:
    explicit MediaTypeParser(std::string_view s) : s_(s) {}

    // Parses type "/" subtype [";" parameters] and reports whether the whole
    // value is well-formed; type and subtype are left in the members.
    bool parse() {
        std::size_t start = pos_;
        while (pos_ < s_.size() && is_tchar(at(pos_))) ++pos_;
        if (pos_ == start || pos_ == s_.size() || s_[pos_] != '/') return false;
        type = s_.substr(start, pos_ - start);
        ++pos_;

        start = pos_;
        std::size_t plus = std::string_view::npos;
        while (pos_ < s_.size() && is_tchar(at(pos_))) {
            // "+" starts the suffix unless it opens the subtype; the last one counts.
            if (s_[pos_] == '+' && pos_ > start) plus = pos_;
            ++pos_;
        }
        if (pos_ == start) return false;
        std::size_t end = plus == std::string_view::npos ? pos_ : plus;
        subtype_name = s_.substr(start, end - start);
        if (pos_ == s_.size()) return true;
        if (s_[pos_] != ';') return false;
        return parameters();
    }

    std::string_view type;
    std::string_view subtype_name;  // the subtype without its "+" suffix

private:
    unsigned char at(std::size_t i) const { return static_cast<unsigned char>(s_[i]); }

    // At a ";". Parameters are not examined, only checked for form.
    bool parameters() {
        while (pos_ < s_.size()) {
            // s_[pos_] == ';'
            ++pos_;
            while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
            if (pos_ == s_.size()) return true;  // a trailing ";" is fine

            std::size_t name_start = pos_;
            while (pos_ < s_.size() && is_tchar(at(pos_))) ++pos_;
            if (pos_ == name_start || pos_ == s_.size() || s_[pos_] != '=') return false;
            ++pos_;

            if (pos_ < s_.size() && s_[pos_] == '"') {
                if (!quoted_string()) return false;
                while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
            } else {
                std::size_t value_start = pos_;
                while (pos_ < s_.size() && is_tchar(at(pos_))) ++pos_;
                if (pos_ == value_start) return false;
            }
            if (pos_ < s_.size() && s_[pos_] != ';') return false;
        }
        return true;
    }

    // At the opening quote; leaves pos_ past the closing one. A backslash
    // quotes the next character.
    bool quoted_string() {
        ++pos_;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return true;
            if (c == '\\') {
                if (pos_ == s_.size()) return false;
                ++pos_;
            }
        }
        return false;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

bool content_type_accepted(std::optional<std::string_view> value) {
    // Without a Content-Type the body is taken to be JSON.
    if (!value) return true;
    for (char ch : *value) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    if (*value == "*/*") return false;
    MediaTypeParser parser(*value);
    if (!parser.parse()) return false;
    return equals_lowercase(parser.type, "application") && equals_lowercase(parser.subtype_name, "json");
}

}  // namespace hub
