// fixed_string<N>: a string with inline storage for N characters and a terminating zero; it never
// allocates. An operation whose result would exceed N characters throws std::length_error
// "Fixed-length string overflow" and leaves the string unchanged.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace foundation { namespace core { namespace diag { namespace detail {

template <std::size_t N>
class fixed_string {
public:
    fixed_string() noexcept { data_[0] = '\0'; }
    fixed_string(const char* first, const char* last) { assign(first, last); }
    fixed_string(std::size_t count, char c)
    {
        check(count);
        std::fill_n(data_, count, c);
        set_size(count);
    }
    fixed_string(const fixed_string& other) noexcept { assign_unchecked(other.data_, other.size_); }
    fixed_string& operator=(const fixed_string& other) noexcept
    {
        if (this != &other)
            assign_unchecked(other.data_, other.size_);
        return *this;
    }

    fixed_string& assign(const char* first, const char* last)
    {
        const auto count = static_cast<std::size_t>(last - first);
        check(count);
        assign_unchecked(first, count);
        return *this;
    }
    fixed_string& append(const char* text) { return insert(size_, text, std::strlen(text)); }
    fixed_string& append(const char* text, std::size_t count) { return insert(size_, text, count); }
    // Inserts `count` characters of `text` before position `at` (at most size()).
    fixed_string& insert(std::size_t at, const char* text, std::size_t count)
    {
        if (at > size_)
            throw std::out_of_range("fixed_string::insert");
        check(size_ + count);
        std::memmove(data_ + at + count, data_ + at, size_ - at);
        std::memcpy(data_ + at, text, count);
        set_size(size_ + count);
        return *this;
    }
    // Replaces `length` characters from `at` with `count` characters of `text`.
    fixed_string& replace(std::size_t at, std::size_t length, const char* text, std::size_t count)
    {
        if (at > size_)
            throw std::out_of_range("fixed_string::replace");
        length = std::min(length, size_ - at);
        check(size_ - length + count);
        std::memmove(data_ + at + count, data_ + at + length, size_ - at - length);
        std::memcpy(data_ + at, text, count);
        set_size(size_ - length + count);
        return *this;
    }

    const char* c_str() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    static constexpr std::size_t capacity() noexcept { return N; }

private:
    static void check(std::size_t size)
    {
        if (size > N)
            throw std::length_error("Fixed-length string overflow");
    }
    void assign_unchecked(const char* text, std::size_t count) noexcept
    {
        std::memmove(data_, text, count);
        set_size(count);
    }
    void set_size(std::size_t size) noexcept
    {
        size_        = size;
        data_[size_] = '\0';
    }

    char data_[N + 1];
    std::size_t size_ = 0;
};

}}}} // namespace foundation::core::diag::detail
