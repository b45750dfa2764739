#pragma once
// Verification of a requested program by the SHA-256 of its content.
//
// The file stays open, shared for reading only, from the first byte hashed
// until the caller drops the result: while the launch holds it, nobody can
// rewrite, replace or delete the verified file before the system opens it to
// start the process.

#include <string>
#include <string_view>

#include "handle.hpp"

namespace hub {

struct VerifiedFile {
    unique_handle file;  // open, deny-write and deny-delete; empty when the digest is empty
    std::string digest;  // 64 lowercase hex, or empty when the file could not be read to its end
};

// `path` is used as the client sent it (relative paths resolve against the
// current directory). Every failure gives an empty digest.
VerifiedFile hash_file(std::string_view path);

}  // namespace hub
