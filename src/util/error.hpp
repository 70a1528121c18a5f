// Errors as values. An Error is a message; wrapping prefixes the failing step the way the
// rest of the tool words it ("failed to load config: <cause>"). Result<T> carries either a
// value or an Error; Status is Result<void>. No exception is used to report failure.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace util {

class Error {
  public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    const std::string& Message() const { return message_; }

    // "step: cause".
    Error Wrap(std::string_view step) const { return Error(fmt::format("{}: {}", step, message_)); }

    bool operator==(const Error&) const = default;

  private:
    std::string message_;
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
