/*
 * Turns a client's path and argument into launch text without asking the system anything beyond a
 * full path. The two quoting functions escape one argument. program_command_line and
 * batch_command_line put that argument after the quoted path or a cmd.exe invocation.
 * user_form_path and is_batch_script get full paths through the passed-in function. Refusals come
 * back as a LaunchError value rather than an exception, and callers pass it on unchanged.
 */
#include "command_line.hpp"

namespace hub {

namespace {

LaunchError invalid(std::string_view text) { return {LaunchError::Kind::InvalidInput, std::string(text)}; }

bool starts_with(std::u16string_view s, std::u16string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

// Paths with either of these prefixes are taken as they stand: no full-path resolution and no
// prefix added.
bool is_verbatim(std::u16string_view s) { return starts_with(s, u"\\\\?\\") || starts_with(s, u"\\??\\"); }

// Writes `arg` between the double quotes the caller adds, doubling a run of
// backslashes that reaches the closing quote.
void close_quoted(std::u16string& out, std::size_t trailing_backslashes) {
    // The run of n backslashes before the closing quote is already written once, so n more doubles
    // it; e.g. `a b\` becomes `"a b\\"`.
    out.append(trailing_backslashes, u'\\');
    out.push_back(u'"');
}

bool batch_safe(char16_t c) {
    // Code units from 0xA0 upwards count as safe, while 0x80 to 0x9F force quoting.
    if (c >= 0x80) return c > 0x9F;
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
    return std::u16string_view(u"#$*+-./:?@\\_").find(c) != std::u16string_view::npos;
}

char16_t ascii_lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

Launch<std::u16string> quote_program_arg(std::u16string_view arg) {
    if (arg.find(u'\0') != std::u16string_view::npos) return invalid(nul_in_data_text);
    // Only an empty argument or one holding a space or tab gets surrounding quotes; other
    // characters are escaped in place.
    const bool quote = arg.empty() || arg.find_first_of(u" \t") != std::u16string_view::npos;
    std::u16string out;
    out.reserve(arg.size() + 2);
    if (quote) out.push_back(u'"');
    std::size_t backslashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++backslashes;
        } else {
            if (c == u'"') {
                out.append(backslashes + 1, u'\\');  // n written already, n + 1 more: 2n + 1 before the quote
            }
            backslashes = 0;
        }
        out.push_back(c);
    }
    if (quote) close_quoted(out, backslashes);
    return out;
}

Launch<std::u16string> quote_batch_arg(std::u16string_view arg) {
    if (arg.find_first_of(u"\r\n") != std::u16string_view::npos) return invalid(batch_args_text);
    if (arg.find(u'\0') != std::u16string_view::npos) return invalid(nul_in_data_text);
    // Quoted when empty, when it ends in a backslash, or when any character is outside the safe
    // set.
    bool quote = arg.empty() || arg.back() == u'\\';
    for (char16_t c : arg) quote = quote || !batch_safe(c);
    std::u16string out;
    out.reserve(arg.size() + 2);
    if (quote) out.push_back(u'"');
    std::size_t backslashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++backslashes;
        } else {
            if (c == u'"') {
                // The backslash run before a quote is doubled and the quote itself written twice
                // (this push plus the one below), so `a"b` becomes `"a""b"`.
                out.append(backslashes, u'\\');
                out.push_back(u'"');
            } else if (c == u'%') {
                // Each percent sign gets this text in front of it, so `%x%` becomes
                // `%%cd:~,%x%%cd:~,%`.
                out.append(u"%%cd:~,");
            }
            backslashes = 0;
        }
        out.push_back(c);
    }
    if (quote) close_quoted(out, backslashes);
    return out;
}

Launch<std::u16string> program_command_line(std::u16string_view path, std::u16string_view arg) {
    auto quoted = quote_program_arg(arg);
    if (auto* e = std::get_if<LaunchError>(&quoted)) return *e;
    std::u16string line;
    // The extra 3 covers the two quotes around the path and the separating space.
    line.reserve(path.size() + std::get<std::u16string>(quoted).size() + 3);
    line.push_back(u'"');
    line.append(path);
    line.append(u"\" ");
    line.append(std::get<std::u16string>(quoted));
    return line;
}

Launch<std::u16string> batch_command_line(std::u16string_view script, std::u16string_view arg) {
    auto quoted = quote_batch_arg(arg);
    if (auto* e = std::get_if<LaunchError>(&quoted)) return *e;
    // Script and argument sit inside one outer pair of quotes after /c, closed by the final
    // push_back.
    std::u16string line = u"cmd.exe /e:ON /v:OFF /d /c \"\"";
    line.append(script);
    line.append(u"\" ");
    line.append(std::get<std::u16string>(quoted));
    line.push_back(u'"');
    return line;
}

Launch<std::u16string> user_form_path(std::u16string_view path, const FullPathFn& full_path) {
    std::u16string t(path);
    // Text longer than 259 units is returned unchanged, prefixed or not.
    if (t.size() > 259) return t;

    // A prefixed path that is already in full form does not need the prefix.
    const auto unprefixed_if_full = [&](std::u16string p) -> Launch<std::u16string> {
        auto full = full_path(p);
        if (auto* e = std::get_if<LaunchError>(&full)) return *e;
        // The prefix is dropped only when resolving the stripped form gives it back exactly;
        // otherwise the original prefixed text is kept.
        return std::get<std::u16string>(full) == p ? p : t;
    };
    // E.g. `\\?\C:\x` is checked as `C:\x`.
    if (t.size() >= 7 && starts_with(t, u"\\\\?\\") && t[5] == u':' && t[6] == u'\\') {
        return unprefixed_if_full(t.substr(4));
    }
    // E.g. `\\?\UNC\srv\share` is checked as `\\srv\share`.
    if (starts_with(t, u"\\\\?\\UNC\\")) return unprefixed_if_full(u"\\\\" + t.substr(8));
    if (is_verbatim(t)) return t;

    // Short text that is drive-absolute, a bare `C:`, or starts with two separators is returned as
    // given, without resolution.
    if (t.size() <= 246) {
        const bool drive_path = t.size() >= 3 && !is_sep(t[0]) && t[1] == u':' && is_sep(t[2]);
        const bool bare_drive = t.size() == 2 && !is_sep(t[0]) && t[1] == u':';
        const bool two_seps = t.size() >= 2 && is_sep(t[0]) && is_sep(t[1]);
        if (drive_path || bare_drive || two_seps) return t;
    }

    auto resolved = full_path(t);
    if (auto* e = std::get_if<LaunchError>(&resolved)) return *e;
    std::u16string f = std::get<std::u16string>(std::move(resolved));
    // A resolved path under 247 units stays plain; longer ones get the long-path prefix matching
    // their form, e.g. `C:\...` becomes `\\?\C:\...`.
    if (f.size() < 247) return f;
    if (f.size() >= 3 && f[1] == u':' && f[2] == u'\\') return u"\\\\?\\" + f;
    if (starts_with(f, u"\\\\.\\")) return u"\\\\?\\" + f.substr(4);
    if (is_verbatim(f)) return f;
    if (starts_with(f, u"\\\\")) return u"\\\\?\\UNC\\" + f.substr(2);
    return f;
}

// A non-verbatim path is resolved first so the extension test sees the full name; names under four
// units are never scripts, and `RUN.CMD` matches.
Launch<bool> is_batch_script(std::u16string_view app_path, const FullPathFn& full_path) {
    std::u16string name(app_path);
    if (!is_verbatim(name)) {
        auto full = full_path(name);
        if (auto* e = std::get_if<LaunchError>(&full)) return *e;
        name = std::get<std::u16string>(std::move(full));
    }
    if (name.size() < 4) return false;
    std::u16string ext = name.substr(name.size() - 4);
    for (auto& c : ext) c = ascii_lower(c);
    return ext == u".bat" || ext == u".cmd";
}

}  // namespace hub
