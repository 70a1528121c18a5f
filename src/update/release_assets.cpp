/*
 * Names this build's release asset from the platform's OS and architecture words.
 */
#include "update/release_assets.hpp"

#include <fmt/format.h>

#include "platform/os.hpp"

namespace update {

std::string ReleaseAssetName() {
    return fmt::format("vopsel-{}-{}", platform::OsName(), platform::ArchName());
}

}  // namespace update
