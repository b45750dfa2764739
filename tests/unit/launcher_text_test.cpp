// The launcher's text handling: UTF-8/UTF-16 conversion, the splitting of a
// child's standard error into log lines, and the verification texts.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "digest_text.hpp"
#include "stderr_lines.hpp"
#include "utf16.hpp"

namespace {

TEST(Utf16, RoundTripAndRefusals) {
    const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, U+00E9, U+20AC, U+1F600
    auto wide = hub::utf8_to_utf16(mixed);
    ASSERT_TRUE(wide);
    EXPECT_EQ(*wide, u"a\u00E9\u20AC\U0001F600");
    EXPECT_EQ(hub::utf16_to_utf8(*wide), mixed);
    EXPECT_EQ(hub::utf8_to_utf16(std::string("a\0b", 3))->size(), 3u);  // NUL converts; callers test for it

    for (const char* bad : {"\x80", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
                            "ok\xE2\x82"}) {
        EXPECT_FALSE(hub::utf8_to_utf16(bad)) << bad;
        EXPECT_FALSE(hub::is_valid_utf8(bad)) << bad;
    }
    EXPECT_EQ(hub::utf16_to_utf8(std::u16string(1, u'\xD800') + u"x"), "\xEF\xBF\xBDx");
}

struct Captured {
    std::vector<std::string> lines;
    hub::StderrLines splitter{[this](std::string l) { lines.push_back(std::move(l)); }};
};

TEST(StderrLines, SplitsAtLineFeeds) {
    struct Case { std::vector<std::string> chunks; std::vector<std::string> lines; bool ends_early; } cases[] = {
        {{"a\r\nb"}, {"a", "b"}, false},
        {{"a\r", "\nb\n"}, {"a", "b"}, false},                 // CR and LF in different reads
        {{"\n\n"}, {"", ""}, false},                           // empty lines are lines
        {{"x\r\r\n"}, {"x\r"}, false},                         // only one CR goes
        {{"tail\r"}, {"tail\r"}, false},                       // a last line is kept unchanged
        {{""}, {}, false},
        {{"par", "tial", " line"}, {"partial line"}, false},
        {{"\xC3", "\xA9\n"}, {"\xC3\xA9"}, false},             // a character split over two reads
        {{"good\nb\xFF" "d\nnever\n"}, {"good"}, true},           // invalid UTF-8 ends the capture
    };
    for (const auto& c : cases) {
        Captured cap;
        bool going = true;
        for (const auto& chunk : c.chunks) going = going && cap.splitter.feed(chunk);
        if (going) cap.splitter.finish();
        EXPECT_EQ(cap.lines, c.lines) << c.chunks.front();
        EXPECT_EQ(!going, c.ends_early) << c.chunks.front();
    }
}

TEST(StderrLines, InvalidLastLineIsDropped) {
    Captured cap;
    EXPECT_TRUE(cap.splitter.feed("ok\n\xFF"));
    cap.splitter.finish();
    EXPECT_EQ(cap.lines, std::vector<std::string>{"ok"});
}

TEST(DigestText, HexAndMismatchMessage) {
    const std::array<std::uint8_t, 4> bytes{0x00, 0x9f, 0xA0, 0xff};
    EXPECT_EQ(hub::lowercase_hex(bytes), "009fa0ff");
    const std::string allowed(64, 'a');
    EXPECT_EQ(hub::mismatch_message("", allowed),
              "The SHA256 hash of the program requesting execution is: . The helper program only allows execution "
              "of applications with the SHA256 hash: " + allowed + ".");
    EXPECT_EQ(hub::mismatch_message("0f", allowed),
              "The SHA256 hash of the program requesting execution is: 0f. The helper program only allows execution "
              "of applications with the SHA256 hash: " + allowed + ".");
}

}  // namespace
