// The source tree's layers, checked by every run of the suite: a file may include its own
// package and the packages its CMake target declares, and only those in lower layers; a target
// declares no package it does not include. The same holds for the libraries whose headers a
// file includes (fmt, Boost, ...): its target names each of them. Moving code between packages
// means editing kLayers below and the vopsel_package lines of CMakeLists.txt, nothing else.
// Further down, the tree's file-system calls are checked to go through the file layer.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

using Layers = std::vector<std::vector<std::string>>;

// Bottom first. `main` is src/main.cpp.
const Layers kLayers = {
    {"util", "termcolor", "version"},
    {"platform", "json", "toml", "net", "cli"},
    {"config", "tailscale", "pkgmgr", "tmux"},
    {"agents", "notify", "sshkey", "update", "account", "qr", "mosh"},
    {"doctor"},
    {"cmd"},
    {"main"},
};

// Headers generated into the build tree, by the package whose target puts them on the
// include path.
const std::map<std::string, std::string> kGeneratedHeaders = {
    {"build_info.hpp", "version"},
};

// The libraries whose headers the tree includes, by the first part of the include's path (its
// directory, or the header itself), under the names tests/CMakeLists.txt gives the libraries
// a target links.
const std::map<std::string, std::string> kLibraryHeaders = {
    {"fmt", "fmt"},         {"nlohmann", "nlohmann_json"}, {"boost", "boost"},
    {"openssl", "openssl"}, {"toml++", "tomlplusplus"},    {"qrcodegen.h", "qrcodegen"},
};

// Directories of the system's own headers. Any other header in a directory must belong to a
// library of kLibraryHeaders.
const std::set<std::string> kSystemHeaderDirs = {"sys", "arpa", "netinet", "linux", "mach-o"};

// The headers without a directory that are the system's: the C++ standard library's, the C
// standard library's and POSIX's. Any other such header (<zlib.h>) must belong to a
// library of kLibraryHeaders; a header of the C library's own extensions (<endian.h>, <malloc.h>)
// is added here when the tree first needs it.
const std::set<std::string> kSystemHeaders = [] {
    std::istringstream names(
        // C++
        "algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat "
        "charconv chrono cinttypes climits clocale cmath codecvt compare complex concepts "
        "condition_variable coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib "
        "cstring ctime cuchar cwchar cwctype deque exception execution expected filesystem "
        "format forward_list fstream functional future initializer_list iomanip ios iosfwd "
        "iostream istream iterator latch limits list locale map memory memory_resource mutex "
        "new numbers numeric optional ostream print queue random ranges ratio regex "
        "scoped_allocator semaphore set shared_mutex source_location span spanstream sstream "
        "stack stacktrace stdexcept stop_token streambuf string string_view syncstream "
        "system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set "
        "utility valarray variant vector version "
        // C
        "assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h "
        "locale.h math.h setjmp.h signal.h stdalign.h stdarg.h stdatomic.h stdbool.h stddef.h "
        "stdint.h stdio.h stdlib.h stdnoreturn.h string.h tgmath.h threads.h time.h uchar.h "
        "wchar.h wctype.h "
        // POSIX
        "aio.h cpio.h dirent.h dlfcn.h fcntl.h fmtmsg.h fnmatch.h ftw.h glob.h grp.h iconv.h "
        "langinfo.h libgen.h monetary.h mqueue.h ndbm.h netdb.h nl_types.h poll.h pthread.h "
        "pwd.h regex.h sched.h search.h semaphore.h spawn.h strings.h syslog.h tar.h termios.h "
        "ulimit.h unistd.h utime.h utmpx.h wordexp.h ");
    std::set<std::string> headers;
    for (std::string name; names >> name;) headers.insert(name);
    return headers;
}();

struct Package {
    std::string name;
    std::vector<std::string> dirs;    // under src/, "." for src/ itself
    std::set<std::string> deps;       // the packages the target links
    std::set<std::string> libraries;  // the libraries it links, as kLibraryHeaders names them
};

// Path under src/ to the file's text.
using Files = std::map<std::string, std::string>;

struct Tree {
    const Layers& layers;
    const std::map<std::string, std::string>& generated;
    const std::map<std::string, std::string>& library_headers;
    std::vector<Package> packages;
    Files files;
};

std::string DirOf(const std::string& path) {
    const std::string dir = fs::path(path).parent_path().generic_string();
    return dir.empty() ? "." : dir;
}

std::string Join(const std::string& dir, const std::string& name) {
    return dir == "." ? name : (fs::path(dir) / name).lexically_normal().generic_string();
}

// The includes of a file in `open` quotes ('"' or '<') with their line numbers.
std::vector<std::pair<int, std::string>> Includes(std::string_view text, char open) {
    const char close = open == '<' ? '>' : '"';
    std::vector<std::pair<int, std::string>> includes;
    std::istringstream lines{std::string(text)};
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] != '#') continue;
        i = line.find_first_not_of(" \t", i + 1);
        if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
        i = line.find_first_not_of(" \t", i + 7);
        if (i == std::string::npos || line[i] != open) continue;
        const std::size_t end = line.find(close, i + 1);
        if (end == std::string::npos) continue;
        includes.emplace_back(number, line.substr(i + 1, end - i - 1));
    }
    return includes;
}

// Every way the tree breaks its layers, one line each, in a stable order.
std::vector<std::string> CheckLayers(const Tree& tree) {
    std::vector<std::string> problems;
    std::map<std::string, int> layer_of;
    for (std::size_t layer = 0; layer < tree.layers.size(); ++layer)
        for (const std::string& name : tree.layers[layer]) layer_of[name] = static_cast<int>(layer);

    std::map<std::string, const Package*> by_name;
    std::map<std::string, std::string> owner_of_dir;
    for (const Package& package : tree.packages) {
        by_name[package.name] = &package;
        for (const std::string& dir : package.dirs) owner_of_dir[dir] = package.name;
        if (!layer_of.contains(package.name))
            problems.push_back("package " + package.name + " has no layer in the table");
    }
    for (const auto& [name, layer] : layer_of)
        if (!by_name.contains(name))
            problems.push_back("the layer table names " + name + ", which CMake does not build");

    auto owner = [&](const std::string& path) -> std::optional<std::string> {
        auto it = owner_of_dir.find(DirOf(path));
        if (it == owner_of_dir.end()) return std::nullopt;
        return it->second;
    };

    std::map<std::string, std::set<std::string>> used;
    std::map<std::string, std::set<std::string>> used_libraries;
    for (const auto& [path, text] : tree.files) {
        const std::optional<std::string> from = owner(path);
        if (!from) {
            problems.push_back("src/" + path + ": in no package");
            continue;
        }
        const Package& package = *by_name.at(*from);
        for (const auto& [line, include] : Includes(text, '"')) {
            const std::string where =
                "src/" + path + ":" + std::to_string(line) + ": includes \"" + include + "\"";
            // Found as the compiler finds it: beside the including file first, then under src/.
            std::optional<std::string> to;
            if (const std::string beside = Join(DirOf(path), include);
                tree.files.contains(beside)) {
                to = owner(beside);
            } else if (tree.files.contains(include)) {
                to = owner(include);
            } else if (auto it = tree.generated.find(include); it != tree.generated.end()) {
                to = it->second;
            }
            if (!to) {
                problems.push_back(where + ", which is in no package");
                continue;
            }
            if (*to == package.name) continue;
            // The first include from one package into another speaks for the rest.
            if (!used[package.name].insert(*to).second) continue;
            if (layer_of.contains(package.name) && layer_of.contains(*to) &&
                layer_of[*to] >= layer_of[package.name]) {
                problems.push_back(where + ": " + *to + " (layer " + std::to_string(layer_of[*to]) +
                                   ") is not below " + package.name + " (layer " +
                                   std::to_string(layer_of[package.name]) + ")");
            } else if (!package.deps.contains(*to)) {
                problems.push_back(where + ", but " + package.name + " does not declare " + *to);
            }
        }
        for (const auto& [line, include] : Includes(text, '<')) {
            const std::string where =
                "src/" + path + ":" + std::to_string(line) + ": includes <" + include + ">";
            const std::size_t slash = include.find('/');
            const auto library = tree.library_headers.find(include.substr(0, slash));
            if (library == tree.library_headers.end()) {
                const bool system = slash == std::string::npos
                                        ? kSystemHeaders.contains(include)
                                        : kSystemHeaderDirs.contains(include.substr(0, slash));
                if (!system)
                    problems.push_back(where + ", which is in no library the layer test knows");
                continue;
            }
            if (!used_libraries[package.name].insert(library->second).second) continue;
            if (!package.libraries.contains(library->second))
                problems.push_back(where + ", but " + package.name + " does not declare " +
                                   library->second);
        }
    }
    for (const Package& package : tree.packages) {
        for (const std::string& dep : package.deps)
            if (!used[package.name].contains(dep))
                problems.push_back(package.name + " declares " + dep +
                                   " but includes nothing of it");
        for (const std::string& library : package.libraries)
            if (!used_libraries[package.name].contains(library))
                problems.push_back(package.name + " declares " + library +
                                   " but includes nothing of it");
    }
    return problems;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The table tests/CMakeLists.txt writes: name, directories, declared packages and declared
// libraries, tab-separated.
std::vector<Package> ReadPackageTable(const fs::path& path) {
    std::vector<Package> packages;
    std::istringstream lines(support::ReadFile(path));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const std::size_t a = line.find('\t');
        const std::size_t b = line.find('\t', a + 1);
        EXPECT_NE(b, std::string::npos) << "malformed package line: " << line;
        if (b == std::string::npos) continue;
        const std::size_t c = line.find('\t', b + 1);
        EXPECT_NE(c, std::string::npos) << "malformed package line: " << line;
        if (c == std::string::npos) continue;
        const std::vector<std::string> deps = Words(line.substr(b + 1, c - b - 1));
        const std::vector<std::string> libraries = Words(line.substr(c + 1));
        packages.push_back(Package{line.substr(0, a), Words(line.substr(a + 1, b - a - 1)),
                                   std::set<std::string>(deps.begin(), deps.end()),
                                   std::set<std::string>(libraries.begin(), libraries.end())});
    }
    return packages;
}

Files ReadSourceTree(const fs::path& root) {
    Files files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string extension = entry.path().extension().string();
        if (extension != ".cpp" && extension != ".hpp" && extension != ".h" && extension != ".cc")
            continue;
        files[entry.path().lexically_relative(root).generic_string()] =
            support::ReadFile(entry.path());
    }
    return files;
}

TEST(Layers, SourceTreeKeepsItsLayersAndDeclaresExactlyWhatItIncludes) {
    Tree tree{kLayers, kGeneratedHeaders, kLibraryHeaders, ReadPackageTable(VOPSEL_PACKAGE_TABLE),
              ReadSourceTree(VOPSEL_SOURCE_TREE)};
    ASSERT_FALSE(tree.packages.empty());
    ASSERT_FALSE(tree.files.empty());
    const std::vector<std::string> problems = CheckLayers(tree);
    EXPECT_TRUE(problems.empty()) << "\n" << Lines(problems);
}

// File-system calls made directly, outside the file layer: each line that makes one, with its
// place. Comments and string literals are skipped.
const std::vector<std::string> kRawCalls = {
    "open",      "openat",  "creat",     "fopen",     "fdopen",
    "freopen",   "tmpfile", "tmpnam",    "mkstemp",   "mkostemp",
    "mkstemps",  "mkdtemp", "stat",      "lstat",     "fstat",
    "fstatat",   "statx",   "statfs",    "fstatfs",   "statvfs",
    "fstatvfs",  "chmod",   "fchmod",    "fchmodat",  "chown",
    "lchown",    "fchown",  "fchownat",  "rename",    "renameat",
    "renameat2", "remove",  "unlink",    "unlinkat",  "link",
    "linkat",    "symlink", "symlinkat", "readlink",  "readlinkat",
    "realpath",  "mkdir",   "mkdirat",   "rmdir",     "mknod",
    "mknodat",   "mkfifo",  "truncate",  "ftruncate", "access",
    "faccessat", "utime",   "utimes",    "utimensat", "futimens",
    "flock",     "fsync",   "fdatasync", "opendir",   "fdopendir",
    "readdir",   "scandir", "scandirat", "nftw",      "ftw",
    "glob",      "chdir",   "fchdir",    "chroot",    "posix_spawn_file_actions_addopen",
};

// Calls of a name the C library shares with an algorithm: the C function takes one argument,
// so a call with a second one is std::remove(first, last, value).
const std::set<std::string> kOneArgumentCalls = {"remove"};

// The file layer, which makes the calls for everyone else.
const std::set<std::string> kFileLayer = {"platform/file.cpp", "platform/file.hpp"};

// The calls other files may make themselves, each with its reason. termcolor lies below the
// file layer and only asks what standard output is; the process runner checks a program it
// found on PATH and opens /dev/null in the child as its standard streams; the running
// executable's path is read from its link in /proc.
const std::map<std::string, std::set<std::string>> kRawCallsAllowed = {
    {"termcolor/termcolor.cpp", {"fstat"}},
    {"platform/exec.cpp", {"stat", "posix_spawn_file_actions_addopen"}},
    {"platform/executable.cpp", {"readlink"}},
};

// `line` with comments and the contents of string and character literals blanked.
std::string CodeOnly(const std::string& line, bool& in_block_comment) {
    std::string code;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (in_block_comment) {
            if (c == '*' && next == '/') {
                in_block_comment = false;
                ++i;
            }
            continue;
        }
        if (quote != 0) {
            if (c == '\\') {
                ++i;
            } else if (c == quote) {
                quote = 0;
                code += c;
            }
            continue;
        }
        if (c == '/' && next == '/') break;
        if (c == '/' && next == '*') {
            in_block_comment = true;
            ++i;
            continue;
        }
        if (c == '"' || c == '\'') quote = c;
        code += c;
    }
    return code;
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Qualifiers under which `name(` is the C library's call or a file-system library's: `::`
// alone, std::, and std::filesystem's or Boost's filesystem:: (fs:: by its usual alias).
const std::set<std::string> kRawCallQualifiers = {"", "std", "filesystem", "fs"};

// Whether the arguments that open at `open` (just past the parenthesis) hold a second one on
// this line.
bool HasSecondArgument(const std::string& code, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth-- == 0) return false;
        } else if (c == ',' && depth == 0) {
            return true;
        }
    }
    return false;
}

// The call a line of code makes of `name`: the C function of that name, unqualified or as
// ::name, std::name, or a file-system library's; not a member (`list.remove(x)`), not part of a
// longer name, not a name in a namespace of ours or another library's (`platform::Link`).
bool Calls(const std::string& code, const std::string& name) {
    for (std::size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if (at > 0 && (IsNameChar(code[at - 1]) || code[at - 1] == '.' || code[at - 1] == '>'))
            continue;
        if (at >= 2 && code.compare(at - 2, 2, "::") == 0) {
            std::size_t qualifier = at - 2;
            while (qualifier > 0 && IsNameChar(code[qualifier - 1])) --qualifier;
            if (!kRawCallQualifiers.contains(code.substr(qualifier, at - 2 - qualifier))) continue;
            if (qualifier == at - 2 && qualifier > 0 && code[qualifier - 1] == '>') continue;
        }
        std::size_t paren = end;
        while (paren < code.size() && code[paren] == ' ') ++paren;
        if (paren >= code.size() || code[paren] != '(') continue;
        if (kOneArgumentCalls.contains(name) && HasSecondArgument(code, paren + 1)) continue;
        return true;
    }
    return false;
}

// File streams are refused everywhere, the file layer included: they hide the errno that
// the errors' kinds come from. The other calls are the file layer's, and the allowed ones.
std::vector<std::string> FindRawFileCalls(const Files& files) {
    std::vector<std::string> found;
    for (const auto& [path, text] : files) {
        const bool file_layer = kFileLayer.contains(path);
        const auto allowed = kRawCallsAllowed.find(path);
        std::istringstream lines(text);
        bool in_block_comment = false;
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number) {
            const std::string code = CodeOnly(line, in_block_comment);
            std::string call;
            if (code.find("fstream") != std::string::npos) {
                call = "a file stream";
            } else if (!file_layer && code.find("std::filesystem") != std::string::npos) {
                call = "std::filesystem";
            }
            for (const std::string& name : kRawCalls) {
                if (!call.empty() || file_layer) break;
                if (allowed != kRawCallsAllowed.end() && allowed->second.contains(name)) continue;
                if (Calls(code, name)) call = name;
            }
            if (!call.empty()) {
                found.push_back("src/" + path + ":" + std::to_string(number) + ": " + call);
            }
        }
    }
    return found;
}

TEST(Layers, FileSystemCallsGoThroughTheFileLayer) {
    const std::vector<std::string> found = FindRawFileCalls(ReadSourceTree(VOPSEL_SOURCE_TREE));
    EXPECT_TRUE(found.empty()) << "\n" << Lines(found);
}

TEST(Layers, RawFileCallFinderSeesCallsNotNames) {
    const Files files = {
        {"config/a.cpp",
         "if (::stat(p.c_str(), &st) != 0) {}\n"
         "int fd = open (path, O_RDONLY);\n"
         "  ::rename(a, b);  // a comment\n"
         "namespace fs = std::filesystem;\n"
         "std::ifstream in(path);\n"
         "while (dirent* entry = readdir(dir)) {}\n"},
        {"config/b.cpp",
         "struct stat st {};\n"
         "platform::Link(a, b);\n"
         "file.open(path);\n"
         "ReadlinkOf(path);\n"
         "// ::unlink(path) in a comment\n"
         "/* ::chmod(path)\n"
         "   still a comment */\n"
         "Print(\"stat(x) in a string\");\n"},
        {"platform/file.cpp", "::open(path, O_RDONLY);\nDIR* d = ::fdopendir(fd);\n"},
        {"platform/os.cpp", "std::ifstream file(\"/proc/version\");\n"},
        {"platform/user.cpp", "char* real = ::realpath(p, nullptr);\n"},
        {"config/c.cpp",
         "std::rename(a, b);\n"
         "std::remove(path.c_str());\n"
         "FILE* f = std::fopen(p, \"r\");\n"
         "if (::remove(p) != 0) {}\n"
         "FILE* out = fdopen(fd, \"w\");\n"
         "int fd = ::mkstemp(name.data());\n"
         "int n = ::scandir(dir, &list, nullptr, alphasort);\n"
         "(void)chdir(\"/\");\n"
         "boost::filesystem::remove(p);\n"
         "fs::rename(a, b);\n"},
        {"config/d.cpp",
         "items.remove(x);\n"
         "queue->remove(x);\n"
         "other::rename(a, b);\n"
         "Table<Row>::open(name);\n"
         "std::remove(v.begin(), v.end(), 0);\n"
         "std::ranges::remove(v, 0);\n"
         "std::remove_if(v.begin(), v.end(), empty);\n"
         "v.erase(std::remove(v.begin(),\n"
         "                    v.end(), 0), v.end());\n"
         "bool removed = remove;\n"},
        {"platform/exec.cpp",
         "stat(path.c_str(), &info);\n::statx(fd, p, 0, 0, &sx);\n"
         "posix_spawn_file_actions_addopen(&a, 0, \"/dev/null\", O_RDONLY, 0);\n"},
        {"termcolor/termcolor.cpp", "::fstat(1, &st);\nstd::ofstream out(path);\n"},
    };
    EXPECT_EQ(Lines(FindRawFileCalls(files)),
              "src/config/a.cpp:1: stat\n"
              "src/config/a.cpp:2: open\n"
              "src/config/a.cpp:3: rename\n"
              "src/config/a.cpp:4: std::filesystem\n"
              "src/config/a.cpp:5: a file stream\n"
              "src/config/a.cpp:6: readdir\n"
              "src/config/c.cpp:1: rename\n"
              "src/config/c.cpp:2: remove\n"
              "src/config/c.cpp:3: fopen\n"
              "src/config/c.cpp:4: remove\n"
              "src/config/c.cpp:5: fdopen\n"
              "src/config/c.cpp:6: mkstemp\n"
              "src/config/c.cpp:7: scandir\n"
              "src/config/c.cpp:8: chdir\n"
              "src/config/c.cpp:9: remove\n"
              "src/config/c.cpp:10: rename\n"
              "src/platform/exec.cpp:2: statx\n"
              "src/platform/os.cpp:1: a file stream\n"
              "src/platform/user.cpp:1: realpath\n"
              "src/termcolor/termcolor.cpp:2: a file stream\n");
}

// The checker itself, on small trees: base <- mid, side <- app, with a generated header of
// base's and a library that mid declares.
struct Case {
    std::string name;
    std::vector<Package> packages;
    Files files;
    std::vector<std::string> problems;
};

TEST(Layers, CheckerFindsEachKindOfBreak) {
    const Layers layers = {{"base"}, {"mid", "side"}, {"app"}};
    const std::map<std::string, std::string> generated = {{"gen.hpp", "base"}};
    const std::map<std::string, std::string> libraries = {{"lib", "lib"}, {"lib.h", "lib"}};
    const std::vector<Package> packages = {
        {"base", {"base"}, {}},
        {"mid", {"mid"}, {"base"}, {"lib"}},
        {"side", {"side"}, {}},
        {"app", {"app", "app/sub"}, {"mid", "base"}},
    };
    const Files clean = {
        {"base/b.hpp", "#pragma once\n#include <sys/stat.h>\n#include <unistd.h>\n"},
        {"mid/m.hpp", "#include \"base/b.hpp\"\n#include <lib/l.hpp>\n"},
        {"side/s.hpp", "#include <vector>\n"},
        {"app/a.cpp", "#include \"mid/m.hpp\"\n#include \"gen.hpp\"\n#include \"app/sub/x.hpp\"\n"},
        {"app/sub/x.hpp", "// #include \"side/s.hpp\" is a comment, not an include\n"},
    };
    auto with = [&](Files files, const std::string& path, const std::string& text) {
        files[path] = text;
        return files;
    };
    auto declaring = [&](const std::string& name, const std::set<std::string>& deps) {
        std::vector<Package> changed = packages;
        for (Package& package : changed)
            if (package.name == name) package.deps = deps;
        return changed;
    };

    const std::vector<Case> cases = {
        {"clean", packages, clean, {}},
        {"upward",
         packages,
         with(clean, "base/b.cpp", "#include \"base/b.hpp\"\n#include \"app/sub/x.hpp\"\n"),
         {"src/base/b.cpp:2: includes \"app/sub/x.hpp\": app (layer 2) is not below base "
          "(layer 0)"}},
        {"sideways, even when declared",
         declaring("mid", {"base", "side"}),
         with(clean, "mid/m.cpp", "  #  include \"side/s.hpp\"\n"),
         {"src/mid/m.cpp:1: includes \"side/s.hpp\": side (layer 1) is not below mid (layer 1)"}},
        {"undeclared, told once per package",
         packages,
         with(clean, "app/b.cpp", "#include \"side/s.hpp\"\n#include \"side/s.hpp\"\n"),
         {"src/app/b.cpp:1: includes \"side/s.hpp\", but app does not declare side"}},
        {"undeclared generated header",
         declaring("app", {"mid"}),
         clean,
         {"src/app/a.cpp:2: includes \"gen.hpp\", but app does not declare base"}},
        {"declared but not included",
         declaring("app", {"mid", "base", "side"}),
         clean,
         {"app declares side but includes nothing of it"}},
        {"found beside the includer",
         packages,
         with(clean, "app/c.cpp", "#include \"sub/x.hpp\"\n"),
         {}},
        {"unknown include and stray directory",
         packages,
         with(with(clean, "stray/s.hpp", ""), "app/d.cpp", "#include \"nowhere/n.hpp\"\n"),
         {"src/app/d.cpp:1: includes \"nowhere/n.hpp\", which is in no package",
          "src/stray/s.hpp: in no package"}},
        {"undeclared library, told once per package",
         packages,
         with(clean, "side/t.cpp", "#include <lib.h>\n#include <lib/l.hpp>\n"),
         {"src/side/t.cpp:1: includes <lib.h>, but side does not declare lib"}},
        {"library declared but not included",
         packages,
         with(clean, "mid/m.hpp", "#include \"base/b.hpp\"\n"),
         {"mid declares lib but includes nothing of it"}},
        {"header of an unknown library, in a directory or not",
         packages,
         with(clean, "base/c.cpp",
              "#include <other/o.hpp>\n#include <other.h>\n#include <zlib.h>\n"
              "#include <QString>\n#include <cstdio>\n#include <stdio.h>\n#include <spawn.h>\n"),
         {"src/base/c.cpp:1: includes <other/o.hpp>, which is in no library the layer test "
          "knows",
          "src/base/c.cpp:2: includes <other.h>, which is in no library the layer test knows",
          "src/base/c.cpp:3: includes <zlib.h>, which is in no library the layer test knows",
          "src/base/c.cpp:4: includes <QString>, which is in no library the layer test knows"}},
        {"table and build disagree",
         [&] {
             std::vector<Package> changed = packages;
             changed.push_back({"extra", {"extra"}, {}});
             std::erase_if(changed, [](const Package& p) { return p.name == "side"; });
             return changed;
         }(),
         [&] {
             Files files = clean;
             files.erase("side/s.hpp");
             return files;
         }(),
         {"package extra has no layer in the table",
          "the layer table names side, which CMake does not build"}},
    };
    for (const Case& c : cases) {
        const Tree tree{layers, generated, libraries, c.packages, c.files};
        EXPECT_EQ(Lines(CheckLayers(tree)), Lines(c.problems)) << c.name;
    }
}

}  // namespace
