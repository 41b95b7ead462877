// The bits of a value as another type of the same size: std::bit_cast, which
// not every standard library of ours has yet.
#pragma once

#include <type_traits>

template <class To, class From>
constexpr To bits_as(const From& from) {
    static_assert(sizeof(To) == sizeof(From) && std::is_trivially_copyable_v<From> && std::is_trivially_copyable_v<To>);
    return __builtin_bit_cast(To, from);
}
