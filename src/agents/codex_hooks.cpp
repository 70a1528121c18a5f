// Codex runs the first program of the `notify` list in ~/.codex/config.toml; the tool puts
// its own executable path there.
#include "agents/hooks.hpp"
#include "config/endpoints.hpp"
#include "platform/file.hpp"
#include "toml/toml.hpp"

namespace agents {

namespace {

std::string codexConfigPath(const std::string& home) {
    return platform::JoinPath(platform::JoinPath(home, config::kCodexDir),
                              config::kCodexConfigFile);
}

// The last element of a path, trailing slashes ignored: "." for "", "/" for slashes only.
std::string_view baseName(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isVopselBinary(std::string_view entry) {
    std::string_view base = baseName(entry);
    return base == "vopsel" || base == "vopcmd";
}

// Earlier versions wrote these top-level keys; they mean nothing to Codex.
bool deleteLegacyKeys(toml::table& document) {
    bool changed = false;
    for (std::string_view key : {"hooks", "stop", "notification"}) {
        changed |= document.erase(key) != 0;
    }
    return changed;
}

util::Result<toml::table> loadCodexConfig(const std::string& path) {
    auto text = platform::ReadFile(path);
    if (!text) return text.error();
    return toml::parseToml(*text);
}

}  // namespace

bool HookManager::isCodexEntry(std::string_view entry) const {
    // A build under another file name still recognises the path it wrote itself.
    return isVopselBinary(entry) || entry == binary_path_;
}

util::Status HookManager::installCodexHook(const std::string& home) const {
    std::string path = codexConfigPath(home);
    // Only a file that is not there is an empty document; one that cannot be read is not.
    auto text = platform::ReadFileIfExists(path);
    if (!text) return text.error().wrap("read codex config");
    (void)backupConfig(path);  // a copy that cannot be made never stops the installation

    toml::table document;
    if (*text) {
        auto parsed = toml::parseToml(**text);
        if (!parsed) return parsed.error().wrap("parse codex config");
        document = std::move(*parsed);
    }
    deleteLegacyKeys(document);

    toml::array notify;
    notify.push_back(binary_path_);
    if (const toml::array* old = document["notify"].as_array()) {
        for (const toml::node& element : *old) {
            const auto* text = element.as_string();
            if (text != nullptr && !text->get().empty() && !isCodexEntry(text->get())) {
                notify.push_back(text->get());
            }
        }
    }
    document.insert_or_assign("notify", std::move(notify));

    if (auto status = platform::MkdirAll(platform::ParentDir(path), 0755); !status) {
        return status.error().wrap("create codex config directory");
    }
    if (auto status =
            platform::ReplaceFile(path, toml::encodeToml(document), {.new_file_mode = 0644});
        !status) {
        return status.error().wrap("write codex config");
    }
    return util::Ok();
}

util::Status HookManager::uninstallCodexHook(const std::string& home) const {
    std::string path = codexConfigPath(home);
    auto text = platform::ReadFile(path);
    if (!text) return util::Ok();
    auto parsed = toml::parseToml(*text);
    if (!parsed) return parsed.error().wrap("parse codex config");
    toml::table& document = *parsed;

    bool changed = deleteLegacyKeys(document);
    if (toml::array* notify = document["notify"].as_array()) {
        toml::array kept;
        for (const toml::node& element : *notify) {
            const auto* entry = element.as_string();
            if (entry != nullptr && !isCodexEntry(entry->get())) kept.push_back(entry->get());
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
    return platform::ReplaceFile(path, toml::encodeToml(document), {.new_file_mode = 0644});
}

bool HookManager::isCodexHookInstalled(const std::string& home) const {
    return !getCodexHookBinaryPath(home).empty();
}

std::string HookManager::getCodexHookBinaryPath(const std::string& home) const {
    auto document = loadCodexConfig(codexConfigPath(home));
    if (!document) return "";
    if (const toml::array* notify = (*document)["notify"].as_array()) {
        for (const toml::node& element : *notify) {
            const auto* entry = element.as_string();
            if (entry != nullptr && isCodexEntry(entry->get())) return entry->get();
        }
    }
    return "";
}

}  // namespace agents
