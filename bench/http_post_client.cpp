// The HTTP POST benchmark's subject: one POST through net::Client, as the agent hook sends a
// notification. Usage: http_post_client PORT
#include <cstdio>
#include <string>

#include "net/client.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    net::Client client(net::ClientOptions{.timeout = std::chrono::seconds(8)});
    net::Request request{.method = "POST",
                         .url = std::string("http://127.0.0.1:") + argv[1] + "/notify",
                         .headers = {{"Content-Type", "application/json"}},
                         .body =
                             R"({"type":"vado_vudiro","tool":"claude","event":"stop","title":"t",)"
                             R"("message":"m","timestamp":0})"};
    auto response = client.Do(request);
    if (!response) {
        std::fprintf(stderr, "%s\n", response.error().Message().c_str());
        return 1;
    }
    return response->status == 200 ? 0 : 1;
}
