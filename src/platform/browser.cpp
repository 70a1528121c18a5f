#include "platform/browser.hpp"

#include "platform/exec.hpp"
#include "platform/os.hpp"

namespace platform {

std::string_view BrowserOpener(std::string_view os) {
    return os == "darwin" ? "open" : "xdg-open";
}

util::Status OpenBrowser(const std::string& url, std::string_view os) {
    // In a session of its own, so that Ctrl+C in this terminal does not reach the browser;
    // and nothing of ours goes along: an inherited listening socket would keep the callback
    // port open after the sign-in has ended.
    return StartDetached(BrowserOpener(os), {url});
}

util::Status OpenBrowser(const std::string& url) {
    return OpenBrowser(url, OsName());
}

}  // namespace platform
