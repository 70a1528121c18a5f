#include "update/replacer.hpp"

#include "platform/file.hpp"

namespace update {
namespace {

// File systems without hard links, and Linux's protected hard links (an executable of
// another owner), answer link(2) with one of these.
bool NoHardLinks(const util::Error& error) {
    using util::ErrorKind;
    return error.Is(ErrorKind::kNotPermitted) || error.Is(ErrorKind::kNotSupported) ||
           error.Is(ErrorKind::kTooManyLinks);
}

// An executable's copy: mode 0755 (less the umask) when it is made.
constexpr mode_t kExecutableMode = 0755;

// The new executable copied to `current`, from the download held open when there is one.
util::Status CopyNew(const std::string& new_path, const util::FileDescriptor* new_file,
                     const std::string& current) {
    if (new_file) return platform::CopyOpenFile(*new_file, new_path, current, kExecutableMode);
    return platform::CopyFile(new_path, current, kExecutableMode);
}

// Across file systems: the new executable copied to `current`, whose old one is then taken
// back from the backup should the copy fail.
util::Status CopyAcross(const std::string& current, const std::string& new_path,
                        const std::string& backup, const util::FileDescriptor* new_file,
                        const FileMoves& moves) {
    if (auto copied = CopyNew(new_path, new_file, current); !copied) {
        (void)moves.rename(backup, current);
        return copied.error().Wrap("failed to copy new version (EXDEV fallback)");
    }
    (void)platform::RemoveFile(new_path);
    return util::Ok();
}

// Step 2 when the old executable is still at `current` (the backup is a link or a copy of
// it): one rename, or a copy across file systems.
util::Status PlaceBeside(const std::string& current, const std::string& new_path,
                         const std::string& backup, const util::FileDescriptor* new_file,
                         const FileMoves& moves) {
    const util::Status renamed = moves.rename(new_path, current);
    if (renamed) return util::Ok();
    if (!renamed.error().Is(util::ErrorKind::kCrossDevice)) {
        // The old executable never left its place; only the backup goes.
        (void)platform::RemoveFile(backup);
        return renamed.error().Wrap("failed to replace new version");
    }
    // Copied in, never written through: `current` may be running (ETXTBSY) and is still a
    // hard link of the backup.
    if (auto removed = platform::RemoveFile(current); !removed) {
        return removed.error().Wrap("failed to delete old version");
    }
    return CopyAcross(current, new_path, backup, new_file, moves);
}

// Step 2 when the old executable had to be moved aside, `current` left empty until the new
// one arrives.
util::Status PlaceAfterMove(const std::string& current, const std::string& new_path,
                            const std::string& backup, const util::FileDescriptor* new_file,
                            const util::Writer& out, const FileMoves& moves) {
    if (auto moved = moves.rename(current, backup); !moved) {
        return moved.error().Wrap("failed to backup old version");
    }
    const util::Status renamed = moves.rename(new_path, current);
    if (renamed) return util::Ok();
    if (renamed.error().Is(util::ErrorKind::kCrossDevice)) {
        return CopyAcross(current, new_path, backup, new_file, moves);
    }
    if (auto restored = moves.rename(backup, current); !restored) {
        out("Warning: Failed to restore old version: " + restored.error().Message() + "\n");
    }
    return renamed.error().Wrap("failed to replace new version");
}

// Step 2 without hard links: the new and the old executable swap names, so `current` is
// never missing, and the old one then moves on to the backup name. False when no swap could
// be made, and the files are to be moved one by one.
util::Result<bool> SwapIntoPlace(const std::string& current, const std::string& new_path,
                                 const std::string& backup, const FileMoves& moves) {
    if (!moves.exchange(new_path, current)) return false;
    const util::Status kept = moves.rename(new_path, backup);
    if (kept) return true;
    // Back as it was: the old executable at `current`, the download at `new_path`.
    (void)moves.exchange(new_path, current);
    return kept.error().Wrap("failed to backup old version");
}

}  // namespace

util::Status NamesDownload(const std::string& path, const util::FileDescriptor& file) {
    auto same = platform::NamesOpenFile(path, file);
    if (!same) return same.error();
    if (*same) return util::Ok();
    return util::Errorf("{} is no longer the file that was downloaded", path);
}

util::Status ReplaceBinaryWithBackup(const std::string& current, const std::string& new_path,
                                     const std::string& backup,
                                     const util::FileDescriptor* new_file, const util::Writer& out,
                                     FileMoves moves) {
    if (!moves.link) moves.link = &platform::TryLink;
    if (!moves.rename) moves.rename = &platform::TryRename;
    if (!moves.exchange) moves.exchange = &platform::TryExchange;

    // 1. Keep the old executable under the backup name without taking it from its place.
    if (auto removed = platform::RemoveFile(backup); !removed) {
        return removed.error().Wrap("failed to backup old version");
    }
    const util::Status linked = moves.link(current, backup);
    const bool swap = !linked && NoHardLinks(linked.error());
    if (!linked && linked.error().Is(util::ErrorKind::kCrossDevice)) {
        if (auto copied = platform::CopyFile(current, backup, kExecutableMode); !copied) {
            return copied.error().Wrap("failed to backup old version (EXDEV fallback)");
        }
    } else if (!linked && !swap) {
        return linked.error().Wrap("failed to backup old version");
    }

    // 2. The downloaded file, checked as late as can be, since anything else at its name is
    //    not what was verified.
    if (new_file) {
        if (auto same = NamesDownload(new_path, *new_file); !same) {
            if (!swap) (void)platform::RemoveFile(backup);
            return same.error().Wrap("failed to replace new version");
        }
    }
    if (!swap) return PlaceBeside(current, new_path, backup, new_file, moves);
    auto swapped = SwapIntoPlace(current, new_path, backup, moves);
    if (!swapped) return swapped.error();
    if (*swapped) return util::Ok();
    return PlaceAfterMove(current, new_path, backup, new_file, out, moves);
}

util::Status ReplaceBinary(const std::string& current, const std::string& new_path,
                           const util::FileDescriptor* new_file, const util::Writer& out) {
    return ReplaceBinaryWithBackup(current, new_path, current + ".old", new_file, out);
}

}  // namespace update
