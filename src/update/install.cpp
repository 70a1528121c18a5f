#include "update/install.hpp"

#include <optional>

#include "platform/file.hpp"
#include "update/downloader.hpp"
#include "update/replacer.hpp"
#include "util/fd.hpp"

namespace update {

util::Status InstallRelease(const ReleaseLocation& release, const std::string& executable,
                            bool skip_verify, const util::Writer& out) {
    // One update at a time: another run would write the same ".new" and ".old" names.
    const std::string dir = platform::ParentDir(executable);
    auto lock = platform::TryLockDirectory(dir);
    if (!lock) return lock.error().Wrap("failed to lock " + dir + " for the update");
    if (!*lock) return util::Errorf("another update of {} is in progress", executable);

    out("Downloading...\n");
    const std::string new_path = executable + ".new";
    auto download =
        DownloadAndVerify(release.download_url, new_path, release.checksum_url, skip_verify, out);
    if (!download) return download.error();
    // From here on a failure leaves no half-installed download behind, and nothing that
    // is not ours is removed.
    const auto discard = [&] {
        if (NamesDownload(new_path, *download)) (void)platform::RemoveFile(new_path);
    };
    if (auto made = platform::SetMode(*download, 0755, new_path); !made) {
        discard();
        return made.error().Wrap("failed to set permissions");
    }

    out("Updating...\n");
    if (auto replaced = ReplaceBinary(executable, new_path, &*download, out); !replaced) {
        discard();
        return replaced.error().Wrap("update failed");
    }
    (void)platform::RemoveFile(executable + ".old");
    out("Update successful\n");
    return util::Ok();
}

}  // namespace update
