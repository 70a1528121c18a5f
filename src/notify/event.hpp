// The notification record the phone app receives on POST /notify.
#pragma once

#include <cstdint>
#include <string>

namespace notify {

struct Event {
    std::string Type;       // always "vado_vudiro"
    std::string Tool;       // agent name, or "vopsel" for test and diagnostics records
    std::string EventType;  // event name, "test" or "doctor"
    std::string Title;
    std::string Message;
    std::int64_t Timestamp = 0;  // always 0
    std::string Hostname;        // these three are left out of the JSON when empty
    std::string SSHUsername;
    std::string HostIP;  // written by RemoteNotifier::Notify
};

Event NewEvent(std::string tool, std::string event, std::string title, std::string message);

// The wire body: one compact JSON object, members in field order.
std::string MarshalEvent(const Event& event);

}  // namespace notify
