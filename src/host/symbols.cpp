// Symbols, atoms and the number rules the host shares with message boxes.
#include <array>
#include <atomic>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <optional>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/internal.h"

namespace host {

namespace {

using symbol_node = std::pair<const std::string, t_symbol>;

struct symbol_table {
    std::mutex mutex;
    std::map<std::string, t_symbol, std::less<>> symbols;  // nodes never move
    std::vector<t_symbol*> order;                          // as made

    // An index the audio thread reads without the lock: a symbol made once
    // is found again without waiting or allocating. Slots are filled under
    // the mutex and never emptied; past three quarters full, newer symbols
    // are found under the mutex only.
    static constexpr std::size_t slots = std::size_t{1} << 14;
    std::array<std::atomic<const symbol_node*>, slots> index{};
    std::size_t indexed = 0;
};

symbol_table& table() {
    static symbol_table t;
    return t;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, then digits only.
bool looks_integer(std::string_view t) {
    std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    if (i == t.size()) return false;
    for (; i < t.size(); ++i)
        if (!is_digit(t[i])) return false;
    return true;
}

// Optional sign, digits with an optional point (at least one digit), optional exponent.
bool looks_float(std::string_view t) {
    std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    std::size_t digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
        std::size_t exp_digits = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == t.size();
}

// std::from_chars where the library has it for doubles: correctly rounded as
// strtod is, and many times faster (scores carry thousands of numbers).
// read_decimal for what it leaves (a leading '+', values out of range) and
// where the library lacks it (the web build).
double decimal_value(std::string_view text) {
#if defined(__cpp_lib_to_chars)
    const std::string_view digits = !text.empty() && text[0] == '+' ? text.substr(1) : text;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc() && end == digits.data() + digits.size()) return v;
#endif
    return read_decimal(text);
}

t_symbol* find_indexed(symbol_table& t, std::string_view text, std::size_t hash) {
    for (std::size_t i = 0; i < symbol_table::slots; ++i) {
        const symbol_node* node = t.index[(hash + i) % symbol_table::slots].load(std::memory_order_acquire);
        if (!node) return nullptr;
        if (node->first == text) return const_cast<t_symbol*>(&node->second);
    }
    return nullptr;
}

// Under the mutex.
void add_to_index(symbol_table& t, const symbol_node& node, std::size_t hash) {
    if (t.indexed >= symbol_table::slots / 4 * 3) return;
    std::size_t i = hash % symbol_table::slots;
    while (t.index[i].load(std::memory_order_relaxed)) i = (i + 1) % symbol_table::slots;
    t.index[i].store(&node, std::memory_order_release);
    ++t.indexed;
}

}  // namespace

t_symbol* gensym(std::string_view text) {
    symbol_table& t = table();
    const std::size_t hash = std::hash<std::string_view>{}(text);
    if (t_symbol* s = find_indexed(t, text, hash)) return s;
    std::lock_guard lock(t.mutex);
    auto it = t.symbols.find(text);
    if (it == t.symbols.end()) {
        it = t.symbols.emplace(std::string(text), t_symbol{nullptr}).first;
        it->second.s_name = it->first.c_str();
        t.order.push_back(&it->second);
        add_to_index(t, *it, hash);
    }
    return &it->second;
}

std::size_t symbol_count() {
    symbol_table& t = table();
    std::lock_guard lock(t.mutex);
    return t.order.size();
}

std::vector<t_symbol*> symbols_since(std::size_t first) {
    symbol_table& t = table();
    std::lock_guard lock(t.mutex);
    if (first >= t.order.size()) return {};
    return {t.order.begin() + static_cast<std::ptrdiff_t>(first), t.order.end()};
}

t_atom atom_long(std::int32_t v) {
    t_atom a{};
    a.a_type = A_LONG;
    a.a_w.w_long = v;
    return a;
}

t_atom atom_float(float v) {
    t_atom a{};
    a.a_type = A_FLOAT;
    a.a_w.w_float = v;
    return a;
}

t_atom atom_sym(t_symbol* s) {
    t_atom a{};
    a.a_type = A_SYM;
    a.a_w.w_sym = s;
    return a;
}

std::optional<double> number_value(std::string_view text) {
    if (!looks_integer(text) && !looks_float(text)) return std::nullopt;
    return decimal_value(text);
}

t_atom atom_from_text(std::string_view text) {
    if (looks_integer(text)) {
        std::string_view digits = text;
        bool negative = digits[0] == '-';
        if (digits[0] == '-' || digits[0] == '+') digits.remove_prefix(1);
        std::int64_t magnitude = 0;
        bool fits = true;
        for (char c : digits) {
            magnitude = magnitude * 10 + (c - '0');
            if (magnitude > std::int64_t{1} << 31) {
                fits = false;
                break;
            }
        }
        std::int64_t v = negative ? -magnitude : magnitude;
        if (fits && v >= std::numeric_limits<std::int32_t>::min() &&
            v <= std::numeric_limits<std::int32_t>::max())
            return atom_long(static_cast<std::int32_t>(v));
        return atom_float(to_float(decimal_value(text)));
    }
    if (looks_float(text)) return atom_float(to_float(decimal_value(text)));
    return atom_sym(gensym(text));
}

float to_float(double v) {
    // Halfway between FLT_MAX and 2^128 rounds up (FLT_MAX's last bit is odd).
    constexpr double overflow = static_cast<double>(FLT_MAX) + 0x1p103;
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    if (v >= overflow) return std::numeric_limits<float>::infinity();
    if (v <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

std::optional<bool> decimal_reads_as(std::uint64_t n, int k, double v) {
    using u128 = unsigned __int128;
    if (!(v > 0.0) || !std::isfinite(v) || n == 0) return std::nullopt;
    int e2 = 0;
    const double f = std::frexp(v, &e2);  // v = f * 2^e2, f in [0.5, 1)
    const auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
    const int e = e2 - 53;  // v = m * 2^e
    if (m < (std::uint64_t{1} << 52) || e >= -1 || e < -124 || k > 27 || k < -27) return std::nullopt;
    // x = n * 10^-k against the bounds of v's rounding interval, all times
    // 2^(2-e) and 10^max(k, 0): (4m +- 2) * 10^k, or 4m - 1 below a power of two.
    u128 ten = 1;
    for (int i = 0; i < (k < 0 ? -k : k); ++i) ten *= 10;
    const int shift = 2 - e;
    if (shift > 127) return std::nullopt;
    u128 left = n;
    if (k < 0) {
        if (left > ~u128{0} / ten) return std::nullopt;
        left *= ten;
    }
    if (left > (~u128{0} >> shift)) return std::nullopt;
    left <<= shift;
    const u128 scale = k > 0 ? ten : 1;
    const u128 top = (u128{4} * m + 2);
    const u128 bottom = m == (std::uint64_t{1} << 52) ? u128{4} * m - 1 : u128{4} * m - 2;
    if (top > ~u128{0} / scale) return std::nullopt;
    const u128 hi = top * scale, lo = bottom * scale;
    // On a bound, ties go to the even significand.
    const bool even = (m & 1) == 0;
    return even ? lo <= left && left <= hi : lo < left && left < hi;
}

// D / 10^k is one correctly rounded division of exact operands for D below
// 2^53 and k up to 22: strtod's result. Up to 19 digits, the candidates
// around (double)D / 10^k are tried exactly.
double read_decimal(std::string_view t) {
    constexpr double ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::size_t i = 0;
    const bool negative = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    std::uint64_t digits = 0;
    int significant = 0, scale = 0;
    bool point = false, plain = true;
    for (; i < t.size() && plain; ++i) {
        const char c = t[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            if (digits == 0 && c == '0') {
                if (point) --scale;
                continue;
            }
            if (++significant > 19) plain = false;
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
            if (point) --scale;
        } else {
            plain = false;  // an exponent, or what the caller let through
        }
    }
    if (plain && scale >= -22) {
        const double guess = static_cast<double>(digits) / ten[-scale];
        if (digits < (std::uint64_t{1} << 53)) return negative ? -guess : guess;
        for (const double c : {guess, std::nextafter(guess, 0.0), std::nextafter(guess, HUGE_VAL)}) {
            const std::optional<bool> r = decimal_reads_as(digits, -scale, c);
            if (!r) break;
            if (*r) return negative ? -c : c;
        }
    }
    const std::string text(t);
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace host
