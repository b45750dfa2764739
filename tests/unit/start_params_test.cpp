/*
 * Table-driven tests for hub::decode_start_params, which turns a request body into either
 * StartParams (a path and an arg) or a DecodeError carrying a text. Each test builds an array of
 * Case rows, and check_all runs every body through outcome, which flattens either result into one
 * string that can be compared. The rows fix which forms are accepted: an object with path and arg
 * members in any order, or an array of exactly two strings. They also fix the exact wording of
 * every error and its position suffix, whose column counts bytes consumed on the current line and
 * whose line advances only on a line feed.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "start_params.hpp"

namespace {

using namespace std::string_literals;

// Reduces both alternatives of the decode result to one string, so a single EXPECT_EQ covers
// success and failure alike. The error alternative is tested first with get_if. On success the
// labels are fixed text, so empty members print as "path= arg=", as the whitespace row expects.
std::string outcome(std::string_view body) {
    auto r = hub::decode_start_params(body);
    // The error text is appended unchanged, so an expected string must spell the whole message,
    // including its " at line L column C" suffix.
    if (auto* e = std::get_if<hub::DecodeError>(&r)) return "error: " + e->text;
    const auto& p = std::get<hub::StartParams>(r);
    // std::string concatenation keeps embedded NUL bytes. That is why the escape row builds its
    // expected value with the s suffix: a plain literal would be cut at its \0.
    return "path=" + p.path + " arg=" + p.arg;
}

// One row: the raw body to decode and the flattened outcome expected for it.
struct Case {
    std::string body;
    std::string expected;  // "path=... arg=..." or "error: <full text>"
};

// Takes the array by reference so that N is deduced and every row runs. EXPECT_EQ rather than
// ASSERT keeps going after a failing row, and the streamed body names the input that failed.
template <std::size_t N>
void check_all(const Case (&cases)[N]) {
    for (const Case& c : cases) EXPECT_EQ(outcome(c.body), c.expected) << "body: " << c.body;
}

// Accepted shapes: member order is free, unknown members of any kind and depth are skipped, and
// space, tab, CR and LF may surround any token. Member names match only after escapes are decoded,
// and the comparison is case-sensitive, so "Path" and "ARG" are skipped as unknown.
TEST(StartParams, Decodes) {
    const Case cases[] = {
        {R"(["a","b"])", "path=a arg=b"},
        {R"({"arg":"b","x":[1,{"y":null}],"path":"a"})", "path=a arg=b"},
        {" \t\r\n{ \"path\" : \"\" , \"arg\" : \"\" } \n", "path= arg="},
        {"[ \"a\" ,\n\"b\" ]\r\n", "path=a arg=b"},
        // escapes, NUL included
        {R"({"path":"\"\\\/\b\f\n\r\t","arg":"\u0000x"})", "path=\"\\/\b\f\n\r\t arg=\0x"s},
        // \u escapes: BMP, a surrogate pair, upper-case hex; raw UTF-8 passes through
        {R"(["\u00e9\u20AC","\ud83d\uDE00"])", "path=\xC3\xA9\xE2\x82\xAC arg=\xF0\x9F\x98\x80"},
        {"[\"\xC3\xA9\",\"\xF0\x9D\x84\x9E\"]", "path=\xC3\xA9 arg=\xF0\x9D\x84\x9E"},
        // member names are compared after decoding
        {R"({"p\u0061th":"a","\u0061rg":"b"})", "path=a arg=b"},
        // skipped members: any kind, repeated, names and strings not examined
        // beyond form (lone surrogates and invalid UTF-8 pass), numbers of
        // any size
        {"{\"n\":null,\"t\":true,\"f\":false,\"i\":-0,\"d\":-1.5E+3,\"e\":1e999,\"s\":\"\\ud800 \xFF\","
         "\"o\":{\"\xFF\":[{}, [ ], \"\", {\"k\" : [[1],{\"z\":{}}]}]},\"o\":0,\"path\":\"a\",\"arg\":\"b\"}",
         "path=a arg=b"},
        {R"({"Path":"x","path":"a","arg":"b","ARG":1})", "path=a arg=b"},
    };
    // Runs every accepted body and compares it with its "path=... arg=..." line.
    check_all(cases);
}

TEST(StartParams, StructuralErrors) {
    // Rows are grouped by message. In each row the column is the byte where decoding stopped: in
    // {"path":nul} that is the closing brace at column 12, the first byte that cannot continue the
    // literal.
    const Case cases[] = {
        // end of body where a value is due
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {" \n\t", "error: EOF while parsing a value at line 2 column 1"},
        {R"({"path":)", "error: EOF while parsing a value at line 1 column 8"},
        {R"({"path":"a",)", "error: EOF while parsing a value at line 1 column 12"},
        {R"(["a", )", "error: EOF while parsing a value at line 1 column 6"},
        {R"(["a","b",)", "error: EOF while parsing a value at line 1 column 9"},
        {R"({"x":)", "error: EOF while parsing a value at line 1 column 5"},
        {R"({"x":[1,)", "error: EOF while parsing a value at line 1 column 8"},
        {R"({"x":{"a":1,)", "error: EOF while parsing a value at line 1 column 12"},
        {R"({"path":tr)", "error: EOF while parsing a value at line 1 column 10"},
        {R"({"path":-)", "error: EOF while parsing a value at line 1 column 9"},
        {R"({"x":1.)", "error: EOF while parsing a value at line 1 column 7"},
        {R"({"x":1e+)", "error: EOF while parsing a value at line 1 column 8"},
        // end of body inside an object
        {"{", "error: EOF while parsing an object at line 1 column 1"},
        {R"({"path")", "error: EOF while parsing an object at line 1 column 7"},
        {R"({"path":"a" )", "error: EOF while parsing an object at line 1 column 12"},
        {R"({"x":{"a")", "error: EOF while parsing an object at line 1 column 9"},
        {R"({"x":{"a":1)", "error: EOF while parsing an object at line 1 column 11"},
        // end of body inside an array
        {"[", "error: EOF while parsing a list at line 1 column 1"},
        {R"(["a")", "error: EOF while parsing a list at line 1 column 4"},
        {R"(["a","b")", "error: EOF while parsing a list at line 1 column 8"},
        {R"({"x":[1)", "error: EOF while parsing a list at line 1 column 7"},
        // bytes that cannot start a value; the byte-order mark is not skipped
        {"x", "error: expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{\"path\":\"a\",\"arg\":\"b\"}", "error: expected value at line 1 column 1"},
        {R"({"path":})", "error: expected value at line 1 column 9"},
        {R"([,"a"])", "error: expected value at line 1 column 2"},
        {R"({"x":[1,}]})", "error: expected value at line 1 column 9"},
        {R"({"x":+1})", "error: expected value at line 1 column 6"},
        // literals and numbers
        {R"({"path":nul})", "error: expected ident at line 1 column 12"},
        {R"({"x":fals })", "error: expected ident at line 1 column 10"},
        {"nUll", "error: expected ident at line 1 column 2"},
        {R"({"path":-x})", "error: invalid number at line 1 column 10"},
        {R"({"x":01})", "error: invalid number at line 1 column 7"},
        {R"(["a",1.])", "error: invalid number at line 1 column 8"},
        {R"({"x":1ex})", "error: invalid number at line 1 column 8"},
        {R"({"x":-.5})", "error: invalid number at line 1 column 7"},
        // object and array punctuation
        {R"({1:2})", "error: key must be a string at line 1 column 2"},
        {R"({,"path":"a"})", "error: key must be a string at line 1 column 2"},
        {R"({"x":{"a":1,2:3}})", "error: key must be a string at line 1 column 13"},
        {R"({"path" "a"})", "error: expected `:` at line 1 column 9"},
        {R"({"x":{"a"]}})", "error: expected `:` at line 1 column 10"},
        {R"({"path":"a" "arg":"b"})", "error: expected `,` or `}` at line 1 column 13"},
        {R"({"x":{"a":1]})", "error: expected `,` or `}` at line 1 column 12"},
        {R"(["a" "b"])", "error: expected `,` or `]` at line 1 column 6"},
        {R"(["a","b" "c"])", "error: expected `,` or `]` at line 1 column 10"},
        {R"({"x":[1}})", "error: expected `,` or `]` at line 1 column 8"},
        {R"({"path":"a","arg":"b",})", "error: trailing comma at line 1 column 23"},
        {R"(["a", ])", "error: trailing comma at line 1 column 7"},
        {R"(["a","b",])", "error: trailing comma at line 1 column 10"},
        {R"({"x":[1,],"path":"a","arg":"b"})", "error: trailing comma at line 1 column 9"},
        {R"({"x":{"a":1, },"path":"a","arg":"b"})", "error: trailing comma at line 1 column 14"},
        // a third element, or anything after the body's value
        {R"(["a","b","c"])", "error: trailing characters at line 1 column 10"},
        {R"(["a","b",1])", "error: trailing characters at line 1 column 10"},
        {R"({"path":"a","arg":"b"} x)", "error: trailing characters at line 1 column 24"},
        {R"(["a","b"]])", "error: trailing characters at line 1 column 10"},
        {"[\"a\",\"b\"]\n\n  {", "error: trailing characters at line 3 column 3"},
    };
    // Runs the structural rows; none of them reaches the member checks.
    check_all(cases);
}

// Strings that are skipped are still checked for form: raw control bytes and bad escapes fail
// there too, while lone surrogates and invalid UTF-8 pass. In strings that are decoded, the
// surrogate checks run as each escape completes. Invalid UTF-8 is checked only once the closing
// quote is reached: ["\xFF","b"] reports column 4, the quote.
TEST(StartParams, StringErrors) {
    const Case cases[] = {
        {R"({"pa)", "error: EOF while parsing a string at line 1 column 4"},
        {R"(["a\)", "error: EOF while parsing a string at line 1 column 4"},
        {R"(["\u12)", "error: EOF while parsing a string at line 1 column 6"},
        {R"(["\ud800)", "error: EOF while parsing a string at line 1 column 8"},
        {R"(["\ud800\)", "error: EOF while parsing a string at line 1 column 9"},
        {R"({"x":"abc)", "error: EOF while parsing a string at line 1 column 9"},
        // raw control characters, also in skipped strings and names; a raw
        // line feed moves the position to the next line
        {"[\"a\tb\"]", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        {"[\"a\nb\"]", "error: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{\"x\":\"\x1F\"}", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        {"{\"\x01\":1}", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        // escapes
        {R"(["\x"])", "error: invalid escape at line 1 column 4"},
        {R"({"x":"\a"})", "error: invalid escape at line 1 column 8"},
        {R"(["\u12G4"])", "error: invalid escape at line 1 column 8"},
        {R"(["\u12"])", "error: invalid escape at line 1 column 8"},
        {R"({"x":"\uzzzz"})", "error: invalid escape at line 1 column 12"},
        {R"(["\U0041"])", "error: invalid escape at line 1 column 4"},
        // surrogates in decoded strings
        {R"(["\udc00","b"])", "error: lone leading surrogate in hex escape at line 1 column 8"},
        {R"(["\ud800\u0041","b"])", "error: lone leading surrogate in hex escape at line 1 column 14"},
        {R"(["\ud800\ud800","b"])", "error: lone leading surrogate in hex escape at line 1 column 14"},
        {R"({"\uDFFF":1})", "error: lone leading surrogate in hex escape at line 1 column 8"},
        {R"(["\ud800","b"])", "error: unexpected end of hex escape at line 1 column 9"},
        {R"(["\ud800x","b"])", "error: unexpected end of hex escape at line 1 column 9"},
        {R"(["\ud800\n","b"])", "error: unexpected end of hex escape at line 1 column 10"},
        {R"(["\ud800\u12x4","b"])", "error: invalid escape at line 1 column 14"},
        // invalid UTF-8 in a decoded string: reported past its closing quote,
        // after any later syntax error in the same string
        {"[\"\xFF\",\"b\"]", "error: invalid unicode code point at line 1 column 4"},
        {"[\"a\",\"b\xC3\"]", "error: invalid unicode code point at line 1 column 9"},
        {"[\"\xC0\xAF\",\"b\"]", "error: invalid unicode code point at line 1 column 5"},
        {"[\"\xED\xA0\x80\",\"b\"]", "error: invalid unicode code point at line 1 column 6"},
        {"[\"\xF4\x90\x80\x80\",\"b\"]", "error: invalid unicode code point at line 1 column 7"},
        {"[\"\xE2\x82\",\"b\"]", "error: invalid unicode code point at line 1 column 5"},
        {"[\"\xC3\\u00a9\",\"b\"]", "error: invalid unicode code point at line 1 column 10"},
        {"{\"\xFF\":1,\"path\":\"a\",\"arg\":\"b\"}", "error: invalid unicode code point at line 1 column 4"},
        {"[\"\xFF\\q\",\"b\"]", "error: invalid escape at line 1 column 5"},
    };
    // Runs the string rows. The last row shows that a later bad escape wins over earlier invalid
    // UTF-8 in the same string.
    check_all(cases);
}

// A repeated member fails at the closing quote of its second name, before that value is read. In
// {"path":"a","path":5 that quote is column 18. The first value's type is still checked when it is
// read, so {"path":1,"path":"a"} fails at column 9 instead. Missing members are reported at the
// closing brace, path before arg. Short arrays are reported at the closing bracket with the
// element count found.
TEST(StartParams, FieldErrors) {
    const Case cases[] = {
        // repeated members fail at the name, whatever follows
        {R"({"path":"a","path":5)", "error: duplicate field `path` at line 1 column 18"},
        {R"({"arg":"a","path":"p","arg":)", "error: duplicate field `arg` at line 1 column 27"},
        {R"({"p\u0061th":"a","path" : "b"})", "error: duplicate field `path` at line 1 column 23"},
        {R"({"path":1,"path":"a"})", "error: invalid type: integer `1`, expected a string at line 1 column 9"},
        // missing members: path first, at the closing brace
        {"{}", "error: missing field `path` at line 1 column 2"},
        {R"({"arg":"b"})", "error: missing field `path` at line 1 column 11"},
        {R"({"path":"a"})", "error: missing field `arg` at line 1 column 12"},
        {"{\"x\":1\n}", "error: missing field `path` at line 2 column 1"},
        // array form with too few elements: at the closing bracket
        {"[]", "error: invalid length 0, expected struct StartParams with 2 elements at line 1 column 2"},
        {"[ \n ]", "error: invalid length 0, expected struct StartParams with 2 elements at line 2 column 2"},
        {R"(["a"])", "error: invalid length 1, expected struct StartParams with 2 elements at line 1 column 5"},
    };
    // Runs the member-presence and array-length rows.
    check_all(cases);
}

// A top-level scalar is read in full and then rejected, before any trailing check, so "nullx" and
// "1.5x" report a type error, not trailing characters. An array or object given where a string is
// due is rejected before its opening bracket is consumed, which is why {"path":[1,2]} reports
// column 8. A number is an integer when it fits in a signed or unsigned 64-bit value; anything
// else, -0 included, is shown as a float. Floats are printed in plain shortest round-trip form,
// always with a fractional part: 1e5 becomes 100000.0 and 18446744073709551616 becomes
// 18446744073709552000.0. Overflow gives "number out of range" at the last digit, while underflow
// becomes 0.0.
TEST(StartParams, TypeErrors) {
    const Case cases[] = {
        // the body's value
        {"null", "error: invalid type: null, expected struct StartParams at line 1 column 4"},
        {" true ", "error: invalid type: boolean `true`, expected struct StartParams at line 1 column 5"},
        {"false", "error: invalid type: boolean `false`, expected struct StartParams at line 1 column 5"},
        {"nullx", "error: invalid type: null, expected struct StartParams at line 1 column 4"},
        {"42", "error: invalid type: integer `42`, expected struct StartParams at line 1 column 2"},
        {"1.5x", "error: invalid type: floating point `1.5`, expected struct StartParams at line 1 column 3"},
        {R"("a\"b\\c\n")",
         R"(error: invalid type: string "a\"b\\c\n", expected struct StartParams at line 1 column 11)"},
        {"1e400", "error: number out of range at line 1 column 5"},
        // the value of a field or an array element
        {R"({"path":1,"arg":"b"})", "error: invalid type: integer `1`, expected a string at line 1 column 9"},
        {R"({"path":"a","arg":null})", "error: invalid type: null, expected a string at line 1 column 22"},
        {R"({"path":false})", "error: invalid type: boolean `false`, expected a string at line 1 column 13"},
        {R"({"path":[1,2]})", "error: invalid type: sequence, expected a string at line 1 column 8"},
        {R"({"path":{"a":1}})", "error: invalid type: map, expected a string at line 1 column 8"},
        {R"(["a",{}])", "error: invalid type: map, expected a string at line 1 column 5"},
        {R"([true,"b"])", "error: invalid type: boolean `true`, expected a string at line 1 column 5"},
        {R"(["a",1e309])", "error: number out of range at line 1 column 10"},
        {R"({"arg":-1e999999999999999999999})", "error: number out of range at line 1 column 31"},
        {R"({"path":1e309)", "error: number out of range at line 1 column 13"},
        // integers that fit 64 bits, signed or unsigned; everything else is a float
        {R"(["a",18446744073709551615])",
         "error: invalid type: integer `18446744073709551615`, expected a string at line 1 column 25"},
        {R"(["a",-9223372036854775808])",
         "error: invalid type: integer `-9223372036854775808`, expected a string at line 1 column 25"},
        {R"(["a",18446744073709551616])",
         "error: invalid type: floating point `18446744073709552000.0`, expected a string at line 1 column 25"},
        {R"(["a",-9223372036854775809])",
         "error: invalid type: floating point `-9223372036854776000.0`, expected a string at line 1 column 25"},
        {R"(["a",-0])", "error: invalid type: floating point `-0.0`, expected a string at line 1 column 7"},
        {R"(["a",0])", "error: invalid type: integer `0`, expected a string at line 1 column 6"},
        // float notation: plain, shortest round trip, always a fractional part
        {R"(["a",1.0])", "error: invalid type: floating point `1.0`, expected a string at line 1 column 8"},
        {R"(["a",1e5])", "error: invalid type: floating point `100000.0`, expected a string at line 1 column 8"},
        {R"(["a",0.1])", "error: invalid type: floating point `0.1`, expected a string at line 1 column 8"},
        {R"(["a",-2.5E-7])", "error: invalid type: floating point `-0.00000025`, expected a string at line 1 column 12"},
        {R"(["a",0.30000000000000004])",
         "error: invalid type: floating point `0.30000000000000004`, expected a string at line 1 column 24"},
        {R"(["a",1e-400])", "error: invalid type: floating point `0.0`, expected a string at line 1 column 11"},
        {R"(["a",0e999999])", "error: invalid type: floating point `0.0`, expected a string at line 1 column 13"},
    };
    // Runs the type rows; each message quotes the value as it was read.
    check_all(cases);
}

TEST(StartParams, PositionsCountBytesAndLines) {
    const Case cases[] = {
        {"{\n  \"path\": \"a\",\n  \"arg\": 1\n}",
         "error: invalid type: integer `1`, expected a string at line 3 column 10"},
        // two 2-byte characters before the fault: column 9, not 7
        {"[\"\xC3\xA9\xC3\xA9\",x]", "error: expected value at line 1 column 9"},
        {"{\"path\":\"a\",\n}", "error: trailing comma at line 2 column 1"},
        {"{\"path\"\n", "error: EOF while parsing an object at line 2 column 0"},
        {"\r\n\r\n[\"a\",\r\n \"b\",\r\n 3]", "error: trailing characters at line 5 column 2"},
    };
    check_all(cases);
}

// A skipped member of any depth decodes with a bounded stack; unbalanced
// nesting reports the innermost container at the end of the body.
TEST(StartParams, DeepNestingInSkippedMember) {
    // Both bodies below hold this many brackets, far more than a recursive decoder could nest on a
    // typical thread stack.
    constexpr std::size_t depth = 5'000'000;  // 10 MB of brackets
    // The path and arg members come after the deepest point, so decoding must climb back out of
    // every level to reach them.
    std::string body = "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"path\":\"a\",\"arg\":\"b\"}";
    EXPECT_EQ(outcome(body), "path=a arg=b");

    std::string unclosed = "{\"x\":" + std::string(depth, '[');
    EXPECT_EQ(outcome(unclosed), "error: EOF while parsing a list at line 1 column " + std::to_string(unclosed.size()));

    // Objects and arrays alternate here, so the skipping covers both container kinds together; arg
    // also comes before path.
    std::string objects = "{\"x\":";
    for (std::size_t i = 0; i < 200'000; ++i) objects += "{\"k\":[";
    for (std::size_t i = 0; i < 200'000; ++i) objects += "]}";
    objects += ",\"arg\":\"b\",\"path\":\"a\"}";
    EXPECT_EQ(outcome(objects), "path=a arg=b");
}

}  // namespace
