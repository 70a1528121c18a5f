// The notification record the phone app receives on POST /notify.
#pragma once

#include <cstdint>
#include <string>

namespace notify {

struct Event {
    std::string type;        // always "vado_vudiro"
    std::string tool;        // agent name, or "vopsel" for test and diagnostics records
    std::string event_type;  // event name, "test" or "doctor"
    std::string title;
    std::string message;
    std::int64_t timestamp = 0;  // always 0
    std::string hostname;        // these three are left out of the JSON when empty
    std::string ssh_username;
    std::string host_ip;  // written by RemoteNotifier::Notify
};

Event NewEvent(std::string tool, std::string event, std::string title, std::string message);

// The wire body: one compact JSON object, members in field order.
std::string MarshalEvent(const Event& event);

}  // namespace notify
