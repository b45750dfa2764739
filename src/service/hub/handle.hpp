#pragma once
// The one owner of a Win32 handle: closes it with CloseHandle. Both null and
// INVALID_HANDLE_VALUE mean "no handle", since Win32 functions use either.

#include <windows.h>

#include <utility>

namespace hub {

class unique_handle {
public:
    unique_handle() noexcept = default;
    explicit unique_handle(HANDLE h) noexcept : h_(h) {}
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    unique_handle(unique_handle&& other) noexcept : h_(other.release()) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~unique_handle() { reset(); }

    static bool is_valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }

    HANDLE get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return is_valid(h_); }
    HANDLE release() noexcept { return std::exchange(h_, nullptr); }
    void reset(HANDLE h = nullptr) noexcept {
        HANDLE old = std::exchange(h_, h);
        if (is_valid(old)) ::CloseHandle(old);
    }
    // For out-parameters: closes what is held and hands out the slot.
    HANDLE* put() noexcept {
        reset();
        return &h_;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace hub
