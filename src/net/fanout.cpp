/*
 * Runs a batch of requests at once on one thread. RunAll checks each request, makes a Connection
 * over a shared FanoutState, gives each its first step, and hands them all to Drive. Drive's poll
 * loop feeds socket events into each connection until every request has ended. A shared wakeup
 * descriptor carries cancellation and finished lookups into the loop. OpensConnection uses the
 * same machinery in connect-only mode to test whether a host can be reached.
 */
#include "net/fanout.hpp"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "net/connection.hpp"
#include "net/errors.hpp"
#include "net/hop.hpp"
#include "net/url.hpp"

namespace net::detail {
namespace {

// Waits on every connection's socket, on the wakeup and on the context's signal descriptor
// (-1: none), and moves on those that are ready, until every request has ended. Each turn
// gives every ready connection one slice, then looks at the deadline and the signals again.
void Drive(const std::vector<std::unique_ptr<Connection>>& connections, FanoutState& engine,
           const util::Context* context, int signal_fd) {
    std::vector<pollfd> waits;
    std::vector<Connection*> waiting;
    while (true) {
        // The poll set is rebuilt each turn, since each connection's descriptor and events are
        // read again.
        waits.clear();
        waiting.clear();
        bool looking_up = false;
        bool yielded = false;
        for (const auto& connection : connections) {
            if (connection->Ended()) continue;
            // A connection that has no descriptor yet but is looking up a name keeps the loop
            // alive; it is advanced when the wakeup fires.
            looking_up = looking_up || connection->LookingUp();
            yielded = yielded || connection->Yielded();
            if (connection->Fd() < 0) continue;
            waits.push_back({connection->Fd(), connection->Events(), 0});
            waiting.push_back(connection.get());
        }
        // Nothing is left to wait on: every connection has ended, or has no descriptor and no
        // lookup under way.
        if (waiting.empty() && !looking_up) return;
        // The deadline and cancellation are checked before each wait. A stop interrupts every
        // connection and ends the loop without polling again.
        if (const Stop stop = engine.StopNow(); stop != Stop::kNone) {
            for (const auto& connection : connections) connection->Interrupt(stop);
            return;
        }
        const int wakeup = engine.wakeup->Fd();
        // The wakeup's index is noted before its entry is pushed. The signal descriptor, when
        // present, is always the last entry.
        const std::size_t wakeup_at = waits.size();
        if (wakeup >= 0) waits.push_back({wakeup, POLLIN, 0});
        if (signal_fd >= 0) waits.push_back({signal_fd, POLLIN, 0});
        // A connection that has more to read does not wait; the others are only looked at.
        const int ready =
            ::poll(waits.data(), waits.size(), yielded ? 0 : engine.deadline.PollTimeout());
        if (ready < 0 && errno != EINTR) {
            const std::string cause = "poll: " + LowerFirst(LastError().message());
            for (const auto& connection : connections) connection->Abort(cause);
            return;
        }
        if (ready < 0) continue;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            // Entries 0 to waiting.size()-1 line up with `waiting` by index, because the wakeup
            // and signal entries were appended after them.
            if (waits[i].revents != 0 || waiting[i]->Yielded())
                waiting[i]->Advance(waits[i].revents);
        }
        // Asking takes the signal; the cancellation then comes through the wakeup.
        if (signal_fd >= 0 && waits.back().revents != 0) context->Cancelled();
        if (wakeup >= 0 && waits[wakeup_at].revents != 0) {
            // After draining, each connection still looking up is advanced with no events, so it
            // can pick up a finished lookup.
            engine.wakeup->Drain();
            for (const auto& connection : connections) {
                if (connection->LookingUp()) connection->Advance(0);
            }
        }
    }
}

}  // namespace

void RunAll(std::span<const Request> requests, const util::Context* context,
            const ClientOptions& options, TlsContext& tls,
            const std::function<void(std::size_t, util::Result<Response>)>& done) {
    FanoutState engine{.options = options,
                       .tls = tls,
                       .deadline = util::Deadline::FromTimeout(options.timeout),
                       .wakeup = std::make_shared<Wakeup>(),
                       .report = done};

    std::vector<std::unique_ptr<Connection>> connections;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const Request& request = requests[i];
        auto url = ParseUrl(request.url);
        if (!url) {
            done(i, url.error());
        } else if (auto checked = CheckHeaders(request.headers); !checked) {
            done(i, RequestError(request.method, url->Str(), checked.error().Message()));
        } else {
            // Only requests that pass both checks get a connection. The index `i` goes with it, so
            // `done` reports the result under the request's place in the span.
            Hop hop = StartHop(request, std::move(*url));
            connections.push_back(std::make_unique<Connection>(engine, i, request, std::move(hop)));
        }
    }

    util::Context::Subscription subscription;
    int signal_fd = -1;
    // Cancellation is hooked up only when there is a context and at least one connection. The
    // callback holds its own reference to the wakeup.
    if (context && !connections.empty()) {
        engine.wakeup->Open();
        subscription = context->OnCancelPolled(
            [wakeup = engine.wakeup] {
                wakeup->cancelled = true;
                wakeup->Signal();
            },
            signal_fd);
    }
    // Each connection takes its first step before the loop starts. Otherwise Drive, finding no
    // descriptor and no lookup, would return at once.
    for (const auto& connection : connections) connection->Advance(0);
    Drive(connections, engine, context, signal_fd);
    // The cancellation hook, which signals the wakeup, is released before the wakeup is closed.
    subscription = {};
    engine.wakeup->Close();
}

bool OpensConnection(const std::string& host, std::uint16_t port, util::Deadline deadline) {
    const ClientOptions options{.proxy = NoProxy()};
    TlsContext tls;  // never set up: nothing is sent
    bool opened = false;
    const std::function<void(std::size_t, util::Result<Response>)> report =
        [&](std::size_t, const util::Result<Response>& result) { opened = result.Ok(); };
    FanoutState engine{.options = options,
                       .tls = tls,
                       .deadline = deadline,
                       .wakeup = std::make_shared<Wakeup>(),
                       .report = report,
                       .connect_only = true};
    const Request request;
    Url target;
    // The target is filled in directly from the host and the port as text, with no parsing.
    target.scheme = "http";
    target.host = host;
    target.port = std::to_string(port);
    std::vector<std::unique_ptr<Connection>> connections;
    connections.push_back(
        std::make_unique<Connection>(engine, 0, request, StartHop(request, std::move(target))));
    connections.front()->Advance(0);
    Drive(connections, engine, nullptr, -1);
    engine.wakeup->Close();
    return opened;
}

}  // namespace net::detail
