/*
 * Runs a body on a new thread after removing the effective capabilities that override file
 * permissions, so permission checks apply as for an ordinary user. Capabilities set this way
 * belong to that thread only, and the caller keeps its own. Returns false when either syscall
 * fails.
 */
#include "support/privileges.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace support {

bool RunAsOrdinaryUser(const std::function<void()>& body) {
    bool ran = false;
    std::thread thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0) return;
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            data[cap / 32].effective &= ~(1u << (cap % 32));
        }
        if (::syscall(SYS_capset, &header, data) != 0) return;
        body();
        ran = true;
    });
    thread.join();
    return ran;
}

}  // namespace support
