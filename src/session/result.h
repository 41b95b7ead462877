// A value or the text of what went wrong: the command's results.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace session {

struct failure {
    std::string what;  // complete message, e.g. "take.wav: cannot open sound file: ..."
};

template <class T>
class result {
public:
    result(T value) : value_(std::move(value)) {}
    result(failure f) : error_(std::move(f.what)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const std::string& error() const { return error_; }

private:
    std::optional<T> value_;
    std::string error_;
};

}  // namespace session
