#include "notify/hook_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "json/reader.hpp"
#include "util/syserror.hpp"
#include "util/wake.hpp"

namespace notify {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Follows brackets and strings across chunks to tell where the first value ends.
class ValueScanner {
  public:
    // Scans the next chunk, which starts `offset` bytes into the input. Returns the length
    // of the first value once it is complete, else npos.
    std::size_t Feed(std::string_view chunk, std::size_t offset) {
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const char c = chunk[i];
            if (in_string_) {
                if (escaped_) {
                    escaped_ = false;
                } else if (c == '\\') {
                    escaped_ = true;
                } else if (c == '"') {
                    in_string_ = false;
                    if (depth_ == 0) return offset + i + 1;
                }
                continue;
            }
            if (!started_) {
                if (IsSpace(c)) continue;
                started_ = true;
                scalar_ = c != '{' && c != '[' && c != '"';
            } else if (scalar_) {
                // A bare number or literal ends at the first byte that cannot belong to it.
                if (IsSpace(c) || c == '{' || c == '}' || c == '[' || c == ']' || c == ',' ||
                    c == ':' || c == '"') {
                    return offset + i;
                }
                continue;
            }
            if (scalar_) continue;
            if (c == '"') {
                in_string_ = true;
            } else if (c == '{' || c == '[') {
                ++depth_;
            } else if (c == '}' || c == ']') {
                if (--depth_ <= 0) return offset + i + 1;
            }
        }
        return std::string_view::npos;
    }

  private:
    bool started_ = false;
    bool scalar_ = false;
    bool in_string_ = false;
    bool escaped_ = false;
    long depth_ = 0;
};

}  // namespace

HookInput DecodeHookInput(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && IsSpace(text[start])) ++start;
    if (start == text.size()) return EventData::object();  // nothing was sent: no warning

    json::ParseOptions options;
    options.allow_trailing = true;
    auto document = json::Parse(text.substr(start), options);
    if (!document) return document.error();
    if (document->is_object()) return std::move(*document);
    if (document->is_null()) return EventData::object();
    return util::Errorf("cannot read {} into an object of event data", document->type_name());
}

HookInput ReadHookInput(int fd, const util::Context& context, std::size_t limit) {
    // An input that fails part way is not an event; the user is told like for any other
    // input the hook cannot use.
    const auto failed = [](const util::Error& cause) -> HookInput {
        return cause.Wrap("read /dev/stdin");
    };
    // The wait watches the signals itself: no thread is started for it.
    auto wait = util::ReadableWait::Make(context);
    if (!wait) return failed(wait.error());
    std::string text;
    ValueScanner scanner;
    char chunk[16384];
    while (true) {
        if (util::Status ready = wait->Ready(fd); !ready) return failed(ready.error());
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            const int err = errno;
            return failed(util::Error(util::ErrnoText(err), util::ErrnoKind(err)));
        }
        if (n == 0) break;
        const std::size_t end = scanner.Feed(std::string_view(chunk, n), text.size());
        if (end != std::string_view::npos) {
            text.append(chunk, end - text.size());
            break;
        }
        if (text.size() + n > limit) return util::Errorf("hook input exceeds {} bytes", limit);
        text.append(chunk, n);
    }
    return DecodeHookInput(text);
}

}  // namespace notify
