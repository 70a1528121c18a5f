// Codex runs the first program of the `notify` list in ~/.codex/config.toml; the tool puts
// its own executable path there.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agents/hooks.hpp"
#include "agents/json_hooks.hpp"
#include "platform/file.hpp"
#include "toml/toml.hpp"
#include "util/error.hpp"

namespace agents {

namespace {

// The last element of a path, trailing slashes ignored: "." for "", "/" for slashes only.
std::string_view BaseName(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsVopselBinary(std::string_view entry) {
    std::string_view base = BaseName(entry);
    return base == "vopsel" || base == "vopcmd";
}

// Earlier versions wrote these top-level keys; they mean nothing to Codex.
bool DeleteLegacyKeys(toml::table& document) {
    bool changed = false;
    for (std::string_view key : {"hooks", "stop", "notification"}) {
        changed |= document.erase(key) != 0;
    }
    return changed;
}

util::Result<toml::table> LoadCodexConfig(const std::string& path) {
    auto text = platform::ReadFile(path);
    if (!text) return text.error();
    return tomldoc::ParseToml(*text);
}

}  // namespace

bool HookManager::IsCodexEntry(std::string_view entry) const {
    // A build under another file name still recognises the path it wrote itself.
    return IsVopselBinary(entry) || entry == binary_path_;
}

util::Status HookManager::InstallCodexHook(const std::string& home) const {
    std::string path = SettingsPath(home, "codex");
    // Only a file that is not there is an empty document; one that cannot be read is not.
    auto text = platform::ReadFileIfExists(path);
    if (!text) return text.error().Wrap("read codex config");
    (void)BackupConfig(path);  // a copy that cannot be made never stops the installation

    toml::table document;
    if (*text) {
        auto parsed = tomldoc::ParseToml(**text);
        if (!parsed) return parsed.error().Wrap("parse codex config");
        document = std::move(*parsed);
    }
    DeleteLegacyKeys(document);

    toml::array notify;
    notify.push_back(binary_path_);
    if (const toml::array* old = document["notify"].as_array()) {
        for (const toml::node& element : *old) {
            const auto* text = element.as_string();
            if (text != nullptr && !text->get().empty() && !IsCodexEntry(text->get())) {
                notify.push_back(text->get());
            }
        }
    }
    document.insert_or_assign("notify", std::move(notify));

    if (auto status = platform::MkdirAll(platform::ParentDir(path), 0755); !status) {
        return status.error().Wrap("create codex config directory");
    }
    if (auto status =
            platform::ReplaceFile(path, tomldoc::EncodeToml(document), {.new_file_mode = 0644});
        !status) {
        return status.error().Wrap("write codex config");
    }
    return util::Ok();
}

util::Status HookManager::UninstallCodexHook(const std::string& home) const {
    std::string path = SettingsPath(home, "codex");
    auto text = platform::ReadFile(path);
    if (!text) return util::Ok();
    auto parsed = tomldoc::ParseToml(*text);
    if (!parsed) return parsed.error().Wrap("parse codex config");
    toml::table& document = *parsed;

    bool changed = DeleteLegacyKeys(document);
    if (toml::array* notify = document["notify"].as_array()) {
        toml::array kept;
        for (const toml::node& element : *notify) {
            const auto* entry = element.as_string();
            if (entry != nullptr && !IsCodexEntry(entry->get())) kept.push_back(entry->get());
        }
        if (kept.size() != notify->size()) changed = true;
        if (kept.empty()) {
            document.erase("notify");
            changed = true;
        } else {
            *notify = std::move(kept);
        }
    }
    // Nothing of ours: the user's comments and layout stay as they are.
    if (!changed) return util::Ok();
    return platform::ReplaceFile(path, tomldoc::EncodeToml(document), {.new_file_mode = 0644});
}

bool HookManager::IsCodexHookInstalled(const std::string& home) const {
    return !GetCodexHookBinaryPath(home).empty();
}

std::string HookManager::GetCodexHookBinaryPath(const std::string& home) const {
    auto document = LoadCodexConfig(SettingsPath(home, "codex"));
    if (!document) return "";
    if (const toml::array* notify = (*document)["notify"].as_array()) {
        for (const toml::node& element : *notify) {
            const auto* entry = element.as_string();
            if (entry != nullptr && IsCodexEntry(entry->get())) return entry->get();
        }
    }
    return "";
}

}  // namespace agents
