// Feeds arbitrary bodies to the start body decoder. Beyond the sanitizers it
// checks that every error position names a place inside the body, and that
// decoded texts survive a round trip through their JSON form.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "start_params.hpp"

namespace {

void require(bool ok, const char* what, std::string_view detail) {
    if (ok) return;
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// "... at line L column C": the offset those name must exist in the body,
// with no line feed between the line's start and it.
void check_position(std::string_view body, const std::string& text) {
    std::size_t at = text.rfind(" at line ");
    require(at != std::string::npos, "no position", text);
    unsigned long long line = 0, column = 0;
    int used = 0;
    require(std::sscanf(text.c_str() + at, " at line %llu column %llu%n", &line, &column, &used) == 2 &&
                at + static_cast<std::size_t>(used) == text.size(),
            "malformed position", text);
    require(line >= 1, "line 0", text);
    std::size_t line_start = 0;
    for (unsigned long long l = 1; l < line; ++l) {
        std::size_t lf = body.find('\n', line_start);
        require(lf != std::string_view::npos, "line beyond the body", text);
        line_start = lf + 1;
    }
    require(column <= body.size() - line_start, "column beyond the body", text);
    require(body.substr(line_start, column).find('\n') == std::string_view::npos, "column crosses a line feed", text);
}

std::string json_string(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

void check_round_trip(const hub::StartParams& p) {
    for (std::string body : {"{\"arg\":" + json_string(p.arg) + ",\"path\":" + json_string(p.path) + "}",
                             "[" + json_string(p.path) + "," + json_string(p.arg) + "]"}) {
        auto again = hub::decode_start_params(body);
        auto* q = std::get_if<hub::StartParams>(&again);
        require(q && q->path == p.path && q->arg == p.arg, "round trip failed", body);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto result = hub::decode_start_params(body);
    if (auto* error = std::get_if<hub::DecodeError>(&result)) {
        check_position(body, error->text);
    } else {
        check_round_trip(std::get<hub::StartParams>(result));
    }
    return 0;
}
