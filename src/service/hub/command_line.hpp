#pragma once
// The launch rules that need no system: how `path` and `arg` become the
// application path and the command line of the one CreateProcessW call.
// The only system question, "what is the full path of this?", is passed in,
// so every rule here is testable on any platform.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace hub {

struct LaunchError {
    enum class Kind { InvalidInput, System };
    Kind kind;
    std::string text;  // what the log and the start reply show
};

template <class T>
using Launch = std::variant<T, LaunchError>;

inline constexpr std::string_view nul_in_data_text = "nul byte found in provided data";
inline constexpr std::string_view batch_args_text = "batch file arguments are invalid";

// GetFullPathNameW, or a test's stand-in for it.
using FullPathFn = std::function<Launch<std::u16string>(std::u16string_view)>;

// One argument in the form CommandLineToArgvW and the C runtime split back
// into the same text.
Launch<std::u16string> quote_program_arg(std::u16string_view arg);

// One argument for a batch script run through cmd.exe: quoted when cmd would
// otherwise interpret it, with % kept from expanding.
Launch<std::u16string> quote_batch_arg(std::u16string_view arg);

// `"path" arg`: path exactly as the client sent it.
Launch<std::u16string> program_command_line(std::u16string_view path, std::u16string_view arg);

// `cmd.exe /e:ON /v:OFF /d /c ""script" arg"`.
Launch<std::u16string> batch_command_line(std::u16string_view script, std::u16string_view arg);

// The path handed to CreateProcessW as lpApplicationName: absolute, and with
// the long-path prefix where the plain form would be too long.
Launch<std::u16string> user_form_path(std::u16string_view path, const FullPathFn& full_path);

// Whether the application path names a .bat or .cmd script (any ASCII case).
Launch<bool> is_batch_script(std::u16string_view app_path, const FullPathFn& full_path);

}  // namespace hub
