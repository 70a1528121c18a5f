// A text setting whose default is worked out only when the setting is read: the host name and
// the user database are asked by a command that shows or sends them, never by one that only
// looks at the sign-in (the agent hook of a signed-out user).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace config {

// The first read keeps the answer, so a text is read from one thread at a time, like any
// record a command owns.
class DefaultedText {
  public:
    using Provider = std::string (*)();

    DefaultedText() = default;
    explicit DefaultedText(std::string value) : value_(std::move(value)) {}

    DefaultedText& operator=(std::string value) {
        value_ = std::move(value);
        provider_ = nullptr;
        return *this;
    }
    // An empty text becomes `provider`'s answer when it is first read; any other stays.
    void DefaultTo(Provider provider) {
        if (value_.empty()) provider_ = provider;
    }

    const std::string& value() const {
        if (provider_ != nullptr) {
            value_ = provider_();
            provider_ = nullptr;
        }
        return value_;
    }
    operator const std::string&() const { return value(); }
    bool empty() const { return value().empty(); }

    friend bool operator==(const DefaultedText& a, std::string_view b) { return a.value() == b; }

  private:
    mutable std::string value_;
    mutable Provider provider_ = nullptr;
};

}  // namespace config
