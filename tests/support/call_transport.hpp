// Phone transports for tests, played one call at a time: a fake answers each call in Send,
// and SendAll runs every call on a thread of its own so that calls overlap as the real
// transport's do. Header-only, since only the tests that link the sender include it.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "notify/transport.hpp"

namespace support {

class CallTransport : public notify::Transport {
  public:
    // One call's answer; may be called from several threads at once.
    virtual util::Result<notify::HttpAnswer> Send(const util::Context& context,
                                                  std::string_view method, const std::string& url,
                                                  std::string_view body,
                                                  std::string_view content_type) = 0;

    void SendAll(const util::Context& context, const std::vector<Call>& calls,
                 const Done& done) override {
        std::mutex done_mutex;
        std::vector<std::thread> workers;
        workers.reserve(calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            workers.emplace_back([&, i] {
                const Call& call = calls[i];
                auto answer = Send(context, call.method, call.url, call.body, call.content_type);
                std::lock_guard lock(done_mutex);
                done(i, std::move(answer));
            });
        }
        for (std::thread& worker : workers) worker.join();
    }
};

// One call through any transport, and its result.
inline util::Result<notify::HttpAnswer> SendOne(notify::Transport& transport,
                                                const util::Context& context,
                                                std::string_view method, const std::string& url,
                                                std::string_view body,
                                                std::string_view content_type) {
    std::optional<util::Result<notify::HttpAnswer>> result;
    transport.SendAll(
        context, {notify::Transport::Call{method, url, body, content_type}},
        [&](std::size_t, util::Result<notify::HttpAnswer> answer) { result = std::move(answer); });
    return std::move(*result);
}

}  // namespace support
