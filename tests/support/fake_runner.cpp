#include "support/fake_runner.hpp"

#include <gtest/gtest.h>

#include "support/context_wait.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace support {

// Scripts a CommandRunner. Program, On and OnAny register programs and replies under one mutex.
// Run and RunWithOutput both go through Answer, which logs the command line, wakes WaitForCalls
// and picks a reply. Failure and NotFound then turn a reply, or the lack of one, into the error
// each method returns. Both methods trim surrounding Unicode space from the outputs.
FakeRunner& FakeRunner::Program(const std::string& name) {
    std::lock_guard lock(mutex_);
    programs_.insert(name);
    return *this;
}

FakeRunner& FakeRunner::On(const std::string& name, std::vector<std::string> args, Reply reply) {
    std::lock_guard lock(mutex_);
    programs_.insert(name);
    // A later On with the same name and arguments replaces the earlier reply.
    exact_[{name, std::move(args)}] = std::move(reply);
    return *this;
}

FakeRunner& FakeRunner::OnAny(const std::string& name, Handler handler) {
    std::lock_guard lock(mutex_);
    programs_.insert(name);
    // A second OnAny for the same name replaces the earlier handler.
    any_[name] = std::move(handler);
    return *this;
}

FakeRunner& FakeRunner::HangUntilCancelled(const std::string& name) {
    return OnAny(name, [](const std::vector<std::string>&, const platform::RunOptions& options) {
        Reply reply;
        // Failure lets reply.error override the exit code, so -1 is seen only in RunWithOutput's
        // result.
        reply.exit_code = -1;
        // With neither a context nor a time limit, the wait below could only end after 24 hours,
        // so the test fails at once instead.
        if (options.context == nullptr && options.timeout.count() <= 0) {
            ADD_FAILURE() << "a run that hangs has neither a context nor a time limit";
            reply.error = "signal: killed";
            return reply;
        }
        // When the run has no context, a local one that nothing cancels stands in, so only the
        // time limit can end the wait.
        const util::Context never;
        const util::Context& context = options.context != nullptr ? *options.context : never;
        // True from WaitFor means the cancel came first and gives the "canceled" text, while a
        // timeout gives the deadline text. With a context but no time limit, the wait is capped at
        // 24 hours.
        const bool cancelled = options.timeout.count() > 0
                                   ? WaitFor(context, options.timeout)
                                   : WaitFor(context, std::chrono::hours(24));
        reply.error =
            std::string(cancelled ? util::kContextCanceled : util::kContextDeadlineExceeded);
        return reply;
    });
}

bool FakeRunner::WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return called_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

std::vector<std::string> FakeRunner::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool FakeRunner::Exists(std::string_view name) {
    std::lock_guard lock(mutex_);
    // The transparent comparator lets a string_view be looked up without building a string.
    return programs_.find(name) != programs_.end();
}

std::optional<FakeRunner::Reply> FakeRunner::Answer(std::string_view name,
                                                    const std::vector<std::string>& args,
                                                    const platform::RunOptions& options) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // Every call is logged, including calls to unknown programs: ("git", {"status", "-s"})
        // becomes "git status -s".
        std::string line(name);
        for (const auto& arg : args) line += " " + arg;
        calls_.push_back(std::move(line));
        called_.notify_all();
        if (programs_.find(name) == programs_.end()) return std::nullopt;
        // Exact arguments win over OnAny. A program marked only with Program answers an empty
        // Reply, which is success with no output.
        if (auto it = exact_.find({std::string(name), args}); it != exact_.end()) {
            return it->second;
        }
        auto it = any_.find(name);
        if (it == any_.end()) return Reply{};
        // The handler is copied so that it runs outside the lock. A HangUntilCancelled handler may
        // block for its whole time limit, and other calls must not wait behind it.
        handler = it->second;
    }
    return handler(args, options);
}

namespace {

std::optional<std::string> Failure(const FakeRunner::Reply& reply) {
    // error wins over the exit code; exit code 2 gives "exit status 2", and 0 with no error means
    // success.
    if (reply.error) return reply.error;
    if (reply.exit_code != 0) return "exit status " + std::to_string(reply.exit_code);
    return std::nullopt;
}

// As the real runner fails for a program it cannot find.
util::Error NotFound(std::string_view name) {
    return util::Error(fmt::format("exec: \"{}\": executable file not found in $PATH", name),
                       util::ErrorKind::kNotFound);
}

}  // namespace

util::Result<std::string> FakeRunner::Run(std::string_view name,
                                          const std::vector<std::string>& args,
                                          const platform::RunOptions& options) {
    auto reply = Answer(name, args, options);
    if (!reply) return NotFound(name);
    if (auto text = Failure(*reply)) {
        const std::string_view err = util::TrimUnicodeSpace(reply->err);
        // Trimmed stderr is appended: exit 2 with err "bad flag\n" gives "exit status 2: bad
        // flag", and an empty stderr leaves "exit status 2".
        return util::Error(err.empty() ? *text : *text + ": " + std::string(err));
    }
    return std::string(util::TrimUnicodeSpace(reply->out));
}

platform::CommandResult FakeRunner::RunWithOutput(std::string_view name,
                                                  const std::vector<std::string>& args,
                                                  const platform::RunOptions& options) {
    auto reply = Answer(name, args, options);
    if (!reply) {
        // An unknown program gives empty outputs, exit code 1 and the not-found error.
        return {"", "", 1, NotFound(name)};
    }
    platform::CommandResult result{std::string(util::TrimUnicodeSpace(reply->out)),
                                   std::string(util::TrimUnicodeSpace(reply->err)),
                                   reply->exit_code};
    // Outputs and the exit code are kept on failure; only status carries the error, without stderr
    // appended.
    if (auto text = Failure(*reply)) result.status = util::Error(*text);
    return result;
}

}  // namespace support
