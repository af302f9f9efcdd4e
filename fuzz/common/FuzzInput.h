// Reads a fuzz input as a sequence of little-endian fields. Past the end every field reads
// as zero, so any byte string is a valid input and a short one means "defaults from here".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace Quivara::Fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    template <class T>
    T Take() {
        static_assert(std::is_integral_v<T>);
        std::make_unsigned_t<T> v = 0;
        for (std::size_t i = 0; i < sizeof(T) && at_ < size_; ++i, ++at_) {
            v = static_cast<std::make_unsigned_t<T>>(v | (std::make_unsigned_t<T>(data_[at_]) << (8 * i)));
        }
        return static_cast<T>(v);  // modular since C++20
    }

    // A 16-bit length (below `limit`), then that many bytes (fewer if the input ends first).
    std::string TakeText(std::size_t limit) {
        const std::size_t length = Take<std::uint16_t>() % limit;
        const std::size_t n = length < size_ - at_ ? length : size_ - at_;
        std::string text(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return text;
    }

    bool Empty() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace Quivara::Fuzz
