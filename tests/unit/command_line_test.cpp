/*
 * Checks the Windows launch helpers against tables. program_command_line and batch_command_line
 * each quote one argument into a command line or refuse it. user_form_path rewrites a path for
 * launching and asks an injected full-path function only for some inputs, and is_batch_script
 * judges the ending of the full path. FakeFullPath plays the system call and records each query,
 * so every table can also assert how often it was asked. Results are compared as UTF-8, with
 * errors shown as their message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.hpp"
#include "utf16.hpp"

namespace {

using hub::Launch;
using hub::LaunchError;

// Tests write text as UTF-8; u16 dereferences the conversion result, so each input must convert.
std::string u8(const std::u16string& s) { return hub::utf16_to_utf8(s); }
std::u16string u16(std::string_view s) { return *hub::utf8_to_utf16(s); }

// Gives the error text, or "(no error)" on success, so a mismatch prints readable text instead of
// throwing on variant access.
template <class T>
std::string error_of(const Launch<T>& r) {
    return std::holds_alternative<LaunchError>(r) ? std::get<LaunchError>(r).text : "(no error)";
}

std::string text_of(const Launch<std::u16string>& r) {
    return std::holds_alternative<std::u16string>(r) ? u8(std::get<std::u16string>(r)) : "error: " + error_of(r);
}

// The path is quoted in every case here; the argument is quoted only when it is empty or holds a
// space or tab. Backslashes are doubled only before a quote or the closing quote, and each quote
// gets a backslash: x\"y becomes x\\\"y.
TEST(CommandLine, ProgramArguments) {
    struct Case { const char* arg; const char* line; } cases[] = {
        {"", R"("C:\Tools\app.exe" "")"},
        {"run", R"("C:\Tools\app.exe" run)"},
        {"--port 9000", R"("C:\Tools\app.exe" "--port 9000")"},
        {"a\"b", R"("C:\Tools\app.exe" a\"b)"},
        {R"(x\"y)", R"("C:\Tools\app.exe" x\\\"y)"},
        {R"(C:\dir\)", R"("C:\Tools\app.exe" C:\dir\)"},
        {R"(C:\my dir\)", R"("C:\Tools\app.exe" "C:\my dir\\")"},
        // Only space and tab cause quoting; backslashes not before a quote stay single.
        {"tab\there", "\"C:\\Tools\\app.exe\" \"tab\there\""},
        {R"(a\\b&|<>%)", R"("C:\Tools\app.exe" a\\b&|<>%)"},
        {R"(say "hi" \\)", R"("C:\Tools\app.exe" "say \"hi\" \\\\")"},
        {"\xC3\xA9t\xC3\xA9", "\"C:\\Tools\\app.exe\" \xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(hub::program_command_line(u"C:\\Tools\\app.exe", u16(c.arg))), c.line) << c.arg;
    }
}

TEST(CommandLine, ProgramPathIsCopiedVerbatim) {
    // The first word is the path as received, even when it is not a clean path.
    EXPECT_EQ(text_of(hub::program_command_line(u"sub/../app.exe", u"x")), R"("sub/../app.exe" x)");
}

// The whole command after /c gets one more pair of quotes. Each % becomes %%cd:~,%, a quote is
// doubled, and backslashes before a quote or the closing quote are doubled. Letters, digits, the
// listed punctuation and é stay unquoted. The cases show quotes forced by an empty argument, &, %,
// a quote, a trailing backslash and U+0085.
TEST(CommandLine, BatchArguments) {
    struct Case { const char* arg; const char* line; } cases[] = {
        {"x-y.txt", R"(cmd.exe /e:ON /v:OFF /d /c ""C:\Jobs\run.bat" x-y.txt")"},
        {"", R"(cmd.exe /e:ON /v:OFF /d /c ""C:\Jobs\run.bat" """)"},
        {"50%", R"(cmd.exe /e:ON /v:OFF /d /c ""C:\Jobs\run.bat" "50%%cd:~,%"")"},
        {"a\"b", R"(cmd.exe /e:ON /v:OFF /d /c ""C:\Jobs\run.bat" "a""b"")"},
        {R"(C:\dir\)", R"(cmd.exe /e:ON /v:OFF /d /c ""C:\Jobs\run.bat" "C:\dir\\"")"},
        {"%PATH%", R"(cmd.exe /e:ON /v:OFF /d /c ""C:\Jobs\run.bat" "%%cd:~,%PATH%%cd:~,%"")"},
        {R"(a\"b)", R"(cmd.exe /e:ON /v:OFF /d /c ""C:\Jobs\run.bat" "a\\""b"")"},
        {"#$*+-./:?@\\_Az9", R"(cmd.exe /e:ON /v:OFF /d /c ""C:\Jobs\run.bat" #$*+-./:?@\_Az9")"},
        {"a&b", R"(cmd.exe /e:ON /v:OFF /d /c ""C:\Jobs\run.bat" "a&b"")"},
        {"\xC3\xA9", "cmd.exe /e:ON /v:OFF /d /c \"\"C:\\Jobs\\run.bat\" \xC3\xA9\""},
        {"\xC2\x85", "cmd.exe /e:ON /v:OFF /d /c \"\"C:\\Jobs\\run.bat\" \"\xC2\x85\"\""},  // U+0085
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(hub::batch_command_line(u"C:\\Jobs\\run.bat", u16(c.arg))), c.line) << c.arg;
    }
}

TEST(CommandLine, RefusedArguments) {
    const std::u16string nul(u"a\0b", 3);
    EXPECT_EQ(error_of(hub::program_command_line(u"C:\\a.exe", nul)), "nul byte found in provided data");
    EXPECT_EQ(error_of(hub::batch_command_line(u"C:\\a.bat", nul)), "nul byte found in provided data");
    for (const char16_t* bad : {u"a\nb", u"a\rb", u"\r\n"}) {
        EXPECT_EQ(error_of(hub::batch_command_line(u"C:\\a.bat", bad)), "batch file arguments are invalid");
    }
    // Line ends are only refused for batch scripts; a CR/LF plus NUL reports the line end first.
    EXPECT_EQ(text_of(hub::program_command_line(u"C:\\a.exe", u"a\nb")), "\"C:\\a.exe\" a\nb");
    // The NUL comes before the LF, yet the batch error is reported, so line ends are checked
    // first.
    EXPECT_EQ(error_of(hub::batch_command_line(u"C:\\a.bat", std::u16string(u"\0\n", 2))),
              "batch file arguments are invalid");
}

// Stands in for GetFullPathNameW: separators become backslashes, relative
// names resolve against `cwd`. Records what it was asked.
struct FakeFullPath {
    std::u16string cwd = u"C:\\svc";
    std::vector<std::u16string> calls;
    // When set, each call fails with an error whose text must reach the caller unchanged.
    bool fail = false;

    hub::FullPathFn fn() {
        return [this](std::u16string_view p) -> Launch<std::u16string> {
            calls.emplace_back(p);
            if (fail) return LaunchError{LaunchError::Kind::System, "boom (os error 5)"};
            std::u16string s(p);
            for (auto& c : s) c = c == u'/' ? u'\\' : c;
            // A drive letter, colon and backslash, or a leading double backslash, counts as
            // absolute and comes back with only separators changed.
            const bool absolute = (s.size() >= 3 && s[1] == u':' && s[2] == u'\\') || s.rfind(u"\\\\", 0) == 0;
            if (absolute) return s;
            // A single leading backslash takes the drive from cwd: \Tools\app.exe becomes
            // C:\Tools\app.exe.
            if (s[0] == u'\\') return cwd.substr(0, 2) + s;  // rooted on the current drive
            return cwd + u"\\" + s;
        };
    }
};

std::u16string drive_path(std::size_t length) {
    std::u16string p = u"C:\\";
    while (p.size() < length - 4) p += u"d\\";
    p.resize(length - 4, u'x');
    return p + u".exe";
}

TEST(UserFormPath, Table) {
    const std::u16string long260 = drive_path(260);
    struct Case { std::u16string in; std::u16string out; std::size_t calls; } cases[] = {
        {u"C:\\Tools\\app.exe", u"C:\\Tools\\app.exe", 0},
        {u"C:/Tools/app.exe", u"C:/Tools/app.exe", 0},
        {u"C:", u"C:", 0},
        {u"//server/share/app.exe", u"//server/share/app.exe", 0},
        {u"\\\\.\\C:\\app.exe", u"\\\\.\\C:\\app.exe", 0},
        {u"app.exe", u"C:\\svc\\app.exe", 1},
        {u"sub/app", u"C:\\svc\\sub\\app", 1},
        {u"\\Tools\\app.exe", u"C:\\Tools\\app.exe", 1},
        {u"\\\\?\\C:\\Tools\\app.exe", u"C:\\Tools\\app.exe", 1},
        {u"\\\\?\\C:\\Tools/app.exe", u"\\\\?\\C:\\Tools/app.exe", 1},  // not in full form: keeps its prefix
        {u"\\\\?\\UNC\\srv\\share\\a.exe", u"\\\\srv\\share\\a.exe", 1},
        {u"\\\\?\\UNC\\srv/share\\a.exe", u"\\\\?\\UNC\\srv/share\\a.exe", 1},
        {u"\\\\?\\GLOBALROOT\\x.exe", u"\\\\?\\GLOBALROOT\\x.exe", 0},
        {u"\\??\\C:\\x.exe", u"\\??\\C:\\x.exe", 0},
        {drive_path(246), drive_path(246), 0},
        {drive_path(247), u"\\\\?\\" + drive_path(247), 1},
        {drive_path(259), u"\\\\?\\" + drive_path(259), 1},
        {long260, long260, 0},
        {u"\\\\?\\" + drive_path(256).substr(0), u"\\\\?\\" + drive_path(256), 0},  // 260 with prefix: too long to touch
    };
    for (const auto& c : cases) {
        FakeFullPath fake;
        EXPECT_EQ(text_of(hub::user_form_path(c.in, fake.fn())), u8(c.out)) << u8(c.in);
        EXPECT_EQ(fake.calls.size(), c.calls) << u8(c.in);
    }
}

TEST(UserFormPath, LongFullPathsGetTheirPrefix) {
    // Relative names whose full path crosses the 247-character boundary.
    FakeFullPath fake;
    // 118 copies of \d make cwd 238 characters, so abc.exe resolves to 246 characters and abcd.exe
    // to 247, which gains the prefix.
    fake.cwd = u"C:";
    while (fake.cwd.size() < 238) fake.cwd += u"\\d";
    EXPECT_EQ(text_of(hub::user_form_path(u"abc.exe", fake.fn())), u8(fake.cwd + u"\\abc.exe"));  // 246
    EXPECT_EQ(text_of(hub::user_form_path(u"abcd.exe", fake.fn())), "\\\\?\\" + u8(fake.cwd + u"\\abcd.exe"));

    std::u16string unc_dir = u"\\\\srv\\share";
    while (unc_dir.size() < 240) unc_dir += u"\\d";
    fake.cwd = unc_dir;
    EXPECT_EQ(text_of(hub::user_form_path(u"abcdef.exe", fake.fn())),
              "\\\\?\\UNC\\" + u8(unc_dir.substr(2) + u"\\abcdef.exe"));

    std::u16string device = u"\\\\.\\C:";
    while (device.size() < 250) device += u"\\d";
    EXPECT_EQ(text_of(hub::user_form_path(device, fake.fn())), "\\\\?\\" + u8(device.substr(4)));
}

TEST(UserFormPath, FullPathFailureEndsTheLaunch) {
    FakeFullPath fake;
    fake.fail = true;
    for (const char16_t* p : {u"app.exe", u"\\\\?\\C:\\a.exe", u"\\\\?\\UNC\\s\\x\\a.exe"}) {
        EXPECT_EQ(error_of(hub::user_form_path(p, fake.fn())), "boom (os error 5)");
    }
    EXPECT_EQ(error_of(hub::is_batch_script(u"C:\\x.bat", fake.fn())), "boom (os error 5)");
}

TEST(BatchScript, LastFourCharactersOfTheFullPath) {
    struct Case { const char16_t* app; bool batch; std::size_t calls; } cases[] = {
        {u"C:\\Jobs\\run.bat", true, 1},   {u"C:\\JOBS\\RUN.CMD", true, 1}, {u"C:\\x\\a.Cmd", true, 1},
        {u"run.bAt", true, 1},             {u"C:\\x\\a.bat.exe", false, 1}, {u"C:\\x\\abat", false, 1},
        {u"\\\\?\\C:\\x\\run.BAT", true, 0}, {u"\\??\\C:\\x\\run.exe", false, 0},
        {u"C:\\x\\run.bat/", false, 1},
    };
    for (const auto& c : cases) {
        FakeFullPath fake;
        auto r = hub::is_batch_script(c.app, fake.fn());
        ASSERT_TRUE(std::holds_alternative<bool>(r)) << u8(c.app);
        EXPECT_EQ(std::get<bool>(r), c.batch) << u8(c.app);
        EXPECT_EQ(fake.calls.size(), c.calls) << u8(c.app);
    }
}

}  // namespace
