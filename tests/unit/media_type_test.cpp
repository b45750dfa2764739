/*
 * Table test for content_type_accepted, which decides whether a request's optional content-type
 * counts as JSON. An absent value passes, type and subtype match case-insensitively, and one
 * "+suffix" after json is allowed, even when empty. Parameters must be token=token or
 * quoted-string pairs. Stray whitespace, an empty parameter, an unterminated quote or a byte
 * outside visible ASCII rejects the value, except a tab or a space inside quotes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "media_type.hpp"

namespace {

TEST(MediaType, AcceptsJsonOnly) {
    // value is the header as received; nullopt means the request had no content-type field.
    struct Case {
        std::optional<std::string> value;
        bool accepted;
    } cases[] = {
        // Taken as JSON
        {std::nullopt, true},
        {"application/json", true},
        {"Application/JSON", true},
        {"APPLICATION/Json", true},
        {"application/json; charset=utf-8", true},
        {"application/json;charset=utf-8", true},
        {"application/json;", true},
        {"application/json; ", true},
        {"application/json;   a=b;  c=d", true},
        {"application/json; a=\"quoted ; value\"", true},
        {"application/json; a=\"x\"  ;b=c", true},
        {"application/json; a=\"x\"  ", true},
        {"application/json; a=\"say \\\"hi\\\"\"", true},
        {"application/json; a=\"\tb\"", true},
        {"application/json; a=\"\"", true},
        {"application/json+foo", true},
        {"application/json+", true},
        {"application/json;a=b;", true},
        // Other media types
        {"text/plain", false},
        {"application/xml", false},
        {"application/problem+json", false},
        {"application/+json", false},
        {"application/json+a+b", false},
        {"application/jsonx", false},
        {"text/json", false},
        {"application/*", false},
        {"*/*", false},
        // Malformed values
        {"", false},
        {"application", false},
        {"application/", false},
        {"/json", false},
        {"application/;a=b", false},
        {"application/json ;charset=utf-8", false},
        {"application/json ", false},
        {" application/json", false},
        {"application /json", false},
        {"application/ json", false},
        {"application/json; a", false},
        {"application/json; a=", false},
        {"application/json; a =b", false},
        {"application/json; a= b", false},
        {"application/json; a=b ", false},
        {"application/json; a=b c", false},
        {"application/json;;", false},
        {"application/json; =b", false},
        {"application/json; a=\"open", false},
        {"application/json; a=\"x\"y", false},
        {"application/json; a=\"x\\", false},
        {"application/json\t", false},
        {"application/json;\ta=b", false},
        {"application/json; a=b/c", false},
        {"application(json)", false},
        // Bytes outside visible ASCII
        {"application/json; a=\"\xC3\xA9\"", false},
        {std::string("application/json; a=\"\0\"", 23), false},
        {"application/json; a=\"\x7F\"", false},
    };
    for (const Case& c : cases) {
        // The function takes an optional view, so each owned string is viewed in place and nullopt
        // stays as no value.
        std::optional<std::string_view> value;
        if (c.value) value = *c.value;
        EXPECT_EQ(hub::content_type_accepted(value), c.accepted) << (c.value ? "'" + *c.value + "'" : "(none)");
    }
}

}  // namespace
