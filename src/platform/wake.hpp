// A wait for input that the command's context ends: the console and the hook's input wait
// for input and must stop waiting when the command is cancelled.
#pragma once

#include <memory>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/wake.hpp"

namespace platform {

// A wait for a descriptor to turn readable that the cancellation of a context (a signal, on
// this thread when the system can poll for it) ends.
class ReadableWait {
  public:
    // Fails when no wake-up pipe can be made.
    static util::Result<ReadableWait> Make(const util::Context& context);

    // Ok once `fd` can be read without blocking: data, its end, or an error that the read will
    // give. The error "context canceled" once the context is cancelled, before or during the
    // wait; "poll: <cause>" when the wait itself fails.
    util::Status Ready(int fd) const;

  private:
    ReadableWait(const util::Context& context, std::shared_ptr<util::WakePipe> wake);
    const util::Context* context_;
    std::shared_ptr<util::WakePipe> wake_;
    int signal_fd_ = -1;
    util::Context::Subscription subscription_;
};

}  // namespace platform
