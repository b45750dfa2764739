// The reference for the hashing benchmark: a bare CNG SHA-256 loop over a
// file, read through a 4096-byte buffer like the service does, with nothing
// around it. Prints the digest.
// Usage: cng_hash FILE
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return 1;
    if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) != 0) return 1;
    static unsigned char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) BCryptHashData(hash, buffer, got, 0);
    unsigned char digest[32];
    BCryptFinishHash(hash, digest, sizeof digest, 0);
    for (unsigned char b : digest) std::printf("%02x", b);
    std::printf("\n");
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(alg, 0);
    CloseHandle(file);
    return 0;
}
