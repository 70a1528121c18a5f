// The one scriptable stand-in for platform::CommandRunner: tests say which programs exist
// and what each command line answers, and read back the calls made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec.hpp"

namespace support {

class FakeRunner : public platform::CommandRunner {
  public:
    // What one command line answers. A non-zero exit code makes the run fail with "exit
    // status N" (and ": <stderr>" for Run) as the real runner does; `error` overrides it.
    struct Reply {
        std::string out;
        std::string err;
        int exit_code = 0;
        std::optional<std::string> error;
    };
    using Handler = std::function<Reply(const std::vector<std::string>& args,
                                        const platform::RunOptions& options)>;

    // Marks `name` as present on the search path (every scripted program is present too).
    FakeRunner& Program(const std::string& name);
    // The answer of `name` with exactly `args`.
    FakeRunner& On(const std::string& name, std::vector<std::string> args, Reply reply);
    // The answer of `name` with any arguments not scripted exactly.
    FakeRunner& OnAny(const std::string& name, Handler handler);

    // `name` with any arguments runs until the run's context is cancelled or its time limit
    // passes, and then fails as the real runner does ("context canceled", "context deadline
    // exceeded"). A run with neither would hang for ever: it fails the test instead.
    FakeRunner& HangUntilCancelled(const std::string& name);

    // Calls made so far, each "name arg1 arg2".
    std::vector<std::string> Calls() const;
    // Waits until at least `count` calls have been made; false when `timeout` passes first.
    bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) const;

    util::Result<std::string> Run(std::string_view name, const std::vector<std::string>& args,
                                  const platform::RunOptions& options = {}) override;
    platform::CommandResult RunWithOutput(std::string_view name,
                                          const std::vector<std::string>& args,
                                          const platform::RunOptions& options = {}) override;
    bool Exists(std::string_view name) override;

  private:
    // The reply for a call, or nullopt when `name` is not a known program.
    std::optional<Reply> Answer(std::string_view name, const std::vector<std::string>& args,
                                const platform::RunOptions& options);

    mutable std::mutex mutex_;
    mutable std::condition_variable called_;
    std::set<std::string, std::less<>> programs_;
    std::map<std::pair<std::string, std::vector<std::string>>, Reply> exact_;
    std::map<std::string, Handler, std::less<>> any_;
    std::vector<std::string> calls_;
};

}  // namespace support
