// Errors as values. An Error is a message and a kind; wrapping prefixes the failing step the
// way the rest of the tool words it ("failed to load config: <cause>") and keeps the kind, so
// a caller asks what went wrong without reading the text. Result<T> carries either a value or
// an Error; Status is Result<void>. No exception is used to report failure.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace util {

// What a caller may need to tell apart; set where the error is made.
enum class ErrorKind {
    kOther,
    kNotFound,          // what was asked for is not there
    kCanceled,          // the work's context was cancelled
    kDeadlineExceeded,  // the work's time ran out
    kUnexpectedEnd,     // the input ended before what was being read
    // A failed system call's errno, as SystemError sorts it (ENOENT is kNotFound):
    kAlreadyExists,  // EEXIST
    kNotDirectory,   // ENOTDIR: a file stands where a directory of the path belongs
    kCrossDevice,    // EXDEV: the two paths lie on different file systems
    kNotSupported,   // ENOTSUP, EOPNOTSUPP
    kNotPermitted,   // EPERM
    kTooManyLinks,   // EMLINK
};

class Error {
  public:
    explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
        : message_(std::move(message)), kind_(kind) {}

    const std::string& Message() const { return message_; }
    ErrorKind Kind() const { return kind_; }
    bool Is(ErrorKind kind) const { return kind_ == kind; }

    // "step: cause", of the cause's kind.
    Error Wrap(std::string_view step) const {
        return Error(fmt::format("{}: {}", step, message_), kind_);
    }

    bool operator==(const Error&) const = default;

  private:
    std::string message_;
    ErrorKind kind_;
};

// fmt-style constructor: util::Errorf("config path {} is not a directory", path).
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
    return Error(fmt::format(format, std::forward<Args>(args)...));
}

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool Ok() const { return data_.index() == 0; }
    explicit operator bool() const { return Ok(); }

    T& value() & {
        assert(Ok());
        return std::get<0>(data_);
    }
    const T& value() const& {
        assert(Ok());
        return std::get<0>(data_);
    }
    T&& value() && {
        assert(Ok());
        return std::get<0>(std::move(data_));
    }
    T value_or(T fallback) const { return Ok() ? std::get<0>(data_) : std::move(fallback); }

    const Error& error() const {
        assert(!Ok());
        return std::get<1>(data_);
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

  private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}  // NOLINT

    bool Ok() const { return !error_.has_value(); }
    explicit operator bool() const { return Ok(); }
    const Error& error() const {
        assert(!Ok());
        return *error_;
    }

  private:
    std::optional<Error> error_;
};

using Status = Result<void>;

inline Status Ok() {
    return {};
}

}  // namespace util
