#include "verify.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "digest_text.hpp"
#include "utf16.hpp"
#include "win_text.hpp"

namespace hub {

namespace {

struct AlgorithmCloser {
    void operator()(void* alg) const { ::BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(alg), 0); }
};
struct HashDestroyer {
    void operator()(void* hash) const { ::BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash)); }
};

bool ok(NTSTATUS status) { return status >= 0; }

// SHA-256 of everything `file` yields, read through one 4096-byte buffer.
std::string sha256_hex(HANDLE file) {
    BCRYPT_ALG_HANDLE raw_alg = nullptr;
    if (!ok(::BCryptOpenAlgorithmProvider(&raw_alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return {};
    std::unique_ptr<void, AlgorithmCloser> alg(raw_alg);

    DWORD object_size = 0;
    ULONG got = 0;
    if (!ok(::BCryptGetProperty(raw_alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                                sizeof object_size, &got, 0))) {
        return {};
    }
    std::vector<UCHAR> object(object_size);
    BCRYPT_HASH_HANDLE raw_hash = nullptr;
    if (!ok(::BCryptCreateHash(raw_alg, &raw_hash, object.data(), object_size, nullptr, 0, 0))) return {};
    std::unique_ptr<void, HashDestroyer> hash(raw_hash);

    std::array<UCHAR, 4096> buffer;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) break;  // the writer of a pipe has gone
            return {};
        }
        if (n == 0) break;
        if (!ok(::BCryptHashData(raw_hash, buffer.data(), n, 0))) return {};
    }
    std::array<std::uint8_t, 32> digest;
    if (!ok(::BCryptFinishHash(raw_hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) return {};
    return lowercase_hex(digest);
}

}  // namespace

VerifiedFile hash_file(std::string_view path) {
    // A path that Windows cannot be given intact names no file: converting it
    // lossily or cutting it at a NUL would hash some other file.
    const auto wide = utf8_to_utf16(path);
    if (!wide || wide->find(u'\0') != std::u16string::npos) return {};

    // Share read only: writers and deleters are shut out until the launch is
    // done; a file someone already holds open for writing fails here.
    unique_handle file(::CreateFileW(to_wide(*wide).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    std::string digest = sha256_hex(file.get());
    if (digest.empty()) return {};
    return {std::move(file), std::move(digest)};
}

}  // namespace hub
