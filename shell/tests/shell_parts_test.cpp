// The shell's parts that need no window: finding embedded files, their MIME
// types, permission lists, the opener's URL scope, accelerators and the menu
// model, the sealed memory files that carry replies to the page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "velmor_shell/accelerator.hpp"
#include "velmor_shell/acl.hpp"
#include "velmor_shell/files.hpp"
#include "velmor_shell/memfile.hpp"
#include "velmor_shell/menu.hpp"
#include "velmor_shell/url_scope.hpp"

// Declared at global scope so that it links to the definition there; moved inside velmor_shell it
// would name a different function.
const velmor_shell::FileTable& test_files();  // packed from tests/page

namespace velmor_shell {
namespace {

// A bare "/" stands for the index page, also with a query behind it. A path gives no key when it
// lacks the leading slash, holds a cut-off or non-hexadecimal escape, or decodes to a NUL byte.
// "?v=1" has no leading slash, so it gives no key rather than the index page.
TEST(FileKey, DropsQueryAndFragmentAndDecodes) {
    struct Case {
        const char* path;
        std::optional<std::string> key;
    } cases[] = {
        {"/index.html", "/index.html"},
        {"/", "/index.html"},
        {"/?v=2", "/index.html"},
        {"/favicon.svg?v=1", "/favicon.svg"},
        {"/favicon.svg#top", "/favicon.svg"},
        {"/assets/a%20b.js?x#y", "/assets/a b.js"},
        {"/assets/%41.css", "/assets/A.css"},
        {"/bad%2", std::nullopt},
        {"/bad%zz", std::nullopt},
        {"/nul%00.js", std::nullopt},
        {"index.html", std::nullopt},
        {"", std::nullopt},
        {"?v=1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(file_key(c.path), c.key) << c.path;
}

// Decoding works on bytes, so "%e2%80%a6" becomes the three UTF-8 bytes of one character. An empty
// text is a valid result, distinct from the nullopt that marks a bad escape or a NUL.
TEST(FileKey, PercentDecoding) {
    struct Case {
        const char* text;
        std::optional<std::string> plain;
    } cases[] = {
        {"stacks", "stacks"},
        {"plugin%3Adialog%7Copen", "plugin:dialog|open"},
        {"%e2%80%a6", "\xe2\x80\xa6"},
        {"100%", std::nullopt},
        {"%4", std::nullopt},
        {"%g1", std::nullopt},
        {"a%00b", std::nullopt},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text), c.plain) << c.text;
}

std::string read_source(const std::string& key) {
    // The leading slash must go, because joining a path with an absolute one discards the left
    // side and would read "/index.html" from the root. The key must not be empty, as substr(1)
    // would then throw. A file that cannot be opened reads as an empty string.
    std::ifstream in(std::filesystem::path(SHELL_TEST_PAGE_DIR) / key.substr(1), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(EmbeddedFiles, EveryPackedFileComesBackAsWritten) {
    const auto& table = test_files();
    std::size_t on_disk = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(SHELL_TEST_PAGE_DIR))
        if (e.is_regular_file()) ++on_disk;
    // The count shows a page file that was not packed, or a packed one that is gone from the
    // folder. Contents are compared just for the keys listed below, so a new page file needs its
    // key added there to be checked fully.
    ASSERT_EQ(table.count, on_disk);
    for (const char* key : {"/index.html", "/favicon.svg", "/assets/page-T3stPage.js", "/assets/page-T3stStyl.css"}) {
        const EmbeddedFile* f = find_file(table, key);
        ASSERT_NE(f, nullptr) << key;
        auto plain = plain_content(*f);
        ASSERT_TRUE(plain) << key;
        EXPECT_EQ(*plain, read_source(key)) << key;
        EXPECT_EQ(f->plain_size, plain->size());
    }
}

// Lookup folds no case, takes no prefix and knows no folders. The empty key sorts before the
// packed keys and "/zzz" after them, which covers both ends of the table.
TEST(EmbeddedFiles, OnlyExactKeysAreFound) {
    const auto& table = test_files();
    for (const char* key : {"/index.htm", "/INDEX.HTML", "/assets", "/assets/", "index.html", "/index.html/", "",
                            "/zzz", "/assets/page-T3stPage.js.map"})
        EXPECT_EQ(find_file(table, key), nullptr) << key;
    // A default table has no entries and must answer like a table that lacks the key.
    EXPECT_EQ(find_file(FileTable{}, "/index.html"), nullptr);
}

TEST(EmbeddedFiles, DamagedDataIsNoContent) {
    static const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
    EXPECT_FALSE(plain_content(EmbeddedFile{"/x", junk, sizeof junk, 10}));
    // Valid data that decodes to another size than recorded.
    const EmbeddedFile* f = find_file(test_files(), "/favicon.svg");
    ASSERT_NE(f, nullptr);
    // A copy is changed, since the table is shared by the other tests.
    EmbeddedFile wrong = *f;
    // The bytes still decode, so the recorded size, one too large, is the sole reason for refusal.
    wrong.plain_size += 1;
    EXPECT_FALSE(plain_content(wrong));
}

// The extension is compared without regard to case and comes from the last path segment: in
// "/dir.js/file" the dot belongs to a folder. Names without a known extension get the generic
// binary type.
TEST(MimeType, ByExtension) {
    struct Case {
        const char* key;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-eFboA3vA.js", "text/javascript"},
        {"/assets/x.mjs", "text/javascript"},
        {"/assets/X.JS", "text/javascript"},
        {"/assets/index-BnoR7nvM.css", "text/css"},
        {"/favicon.svg", "image/svg+xml"},
        {"/icon.png", "image/png"},
        {"/assets/IBMPlexSans-var-IvpUvPa2.woff2", "font/woff2"},
        {"/data.json", "application/json"},
        {"/README", "application/octet-stream"},
        {"/.hidden", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        {"/x.unknown", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_type(c.key), c.type) << c.key;
}

// Leaves out dialog's save, process's exit and the whole opener plugin, so the cases below can ask
// for near misses of what is granted.
Permissions window_permissions() {
    Permissions p;
    p.grant("main", "dialog", {"message", "open"});
    p.grant("main", "process", {"restart"});
    p.grant("main", "event", {"listen", "unlisten", "emit", "emit_to"});
    return p;
}

// Window, plugin and operation must match exactly: a capital letter or a trailing space is enough
// for a refusal. "plugin:dialog|open|open" must not be cut down to the granted "open", and
// commands outside the "plugin:name|operation" form are not allowed by this list at all.
TEST(Permissions, GrantsOnlyListedOperationsOfTheWindow) {
    auto p = window_permissions();
    struct Case {
        const char* window;
        const char* command;
        bool allowed;
    } cases[] = {
        {"main", "plugin:dialog|open", true},
        {"main", "plugin:dialog|save", false},
        {"main", "plugin:process|restart", true},
        {"main", "plugin:process|exit", false},
        {"main", "plugin:event|listen", true},
        {"main", "plugin:opener|open_url", false},
        {"other", "plugin:dialog|open", false},
        {"main", "plugin:Dialog|open", false},
        {"main", "plugin:dialog|Open", false},
        {"main", "plugin:dialog|open ", false},
        {"main", "plugin:dialog", false},
        {"main", "plugin:|open", false},
        {"main", "plugin:dialog|", false},
        {"main", "plugin:dialog|open|open", false},
        {"main", "dialog|open", false},
        {"main", "stacks", false},
    };
    for (const auto& c : cases) EXPECT_EQ(p.allows(c.window, c.command), c.allowed) << c.window << " " << c.command;
}

TEST(Permissions, Texts) {
    EXPECT_EQ(denied_text("plugin:dialog|save"), "Command plugin:dialog|save not allowed by ACL");
    EXPECT_EQ(not_found_text("Stacks"), "Command Stacks not found");
    auto c = split_plugin_command("plugin:opener|open_url");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->plugin, "opener");
    EXPECT_EQ(c->op, "open_url");
}

TEST(UrlScope, OpensOnlyWebMailAndPhoneAddresses) {
    const std::vector<std::string> scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/pulls/1", true},
        {"http://example.com", true},
        {"mailto:someone@example.com", true},
        {"tel:+123", true},
        {"https://", true},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"httpx://example.com", false},
        {" https://example.com", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n", false},
        {"https:/example.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_in_scope(scope, c.url), c.allowed) << c.url;
    // No patterns means nothing may be opened.
    EXPECT_FALSE(url_in_scope({}, "https://example.com"));
}

// "a*b*c" fails on "axcyb" because the b is found only at the end, leaving nothing for c. The last
// case has many ways to place its stars; since just the latest star is moved, it still fails after
// few steps.
TEST(UrlScope, GlobMatching) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*", "", true},       {"*", "abc", true},       {"a*c", "abbbc", true}, {"a*c", "abcd", false},
        {"a*b*c", "axbyc", true}, {"a*b*c", "axcyb", false}, {"", "", true},     {"", "a", false},
        {"abc", "abc", true},  {"abc", "ab", false},     {"**x", "x", true},     {"*a*a*a*b", "aaaaaaaaaaaa", false},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(UrlScope, OwnPagesAreTheOriginFollowedByAPath) {
    constexpr std::string_view origin = "velmor://localhost";
    struct Case {
        const char* uri;
        bool own;
    } cases[] = {
        {"velmor://localhost/index.html", true},
        {"velmor://localhost/", true},
        {"velmor://localhost/a/b?c#d", true},
        {"velmor://localhost", false},
        {"velmor://localhost.evil/index.html", false},
        {"velmor://localhostx/", false},
        {"velmor://other/index.html", false},
        {"https://localhost/index.html", false},
        {"about:blank", false},
        {"", false},
        {"VELMOR://localhost/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(within_origin(origin, c.uri), c.own) << c.uri;
    // Without the check for an empty origin this would pass, because the empty prefix matches and
    // the next character is a slash.
    EXPECT_FALSE(within_origin("", "/index.html"));
}

// Every file one test makes is closed again.
int open_descriptors() {
    int n = 0;
    // The descriptor the iterator itself holds is counted as well. It is in both counts that are
    // compared, so it cancels out.
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.path().filename() != "." ? 1 : 0;
    return n;
}

TEST(SealedMemoryFile, HoldsTheBytesAndCannotBeChanged) {
    // The odd length of 5 MiB and 7 bytes leaves a partial page at the end.
    std::string big(5 * 1024 * 1024 + 7, '\0');
    // The pattern repeats after 251 bytes, which does not divide a page: 4096 bytes further on it
    // has shifted by 80 places, so a block written at the wrong offset would show.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    const int before = open_descriptors();
    // The single NUL shows that the length comes from the string's size and not from a terminator.
    for (const std::string& bytes : {std::string("{\"ok\":true}"), std::string(1, '\0'), big}) {
        int fd = sealed_memory_file("velmor-test", bytes);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(static_cast<std::size_t>(st.st_size), bytes.size());
        // Close-on-exec keeps the descriptor out of programs this process starts.
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        int seals = fcntl(fd, F_GET_SEALS);
        for (int seal : {F_SEAL_SEAL, F_SEAL_SHRINK, F_SEAL_GROW, F_SEAL_WRITE}) EXPECT_TRUE(seals & seal) << seal;
        // No way to change it: writing, growing, shrinking, mapping writable,
        // taking the seals off.
        EXPECT_EQ(pwrite(fd, "x", 1, 0), -1);
        // At offset 0 a write would overwrite; here, just past the end, it would make the file
        // longer.
        EXPECT_EQ(pwrite(fd, "x", 1, static_cast<off_t>(bytes.size())), -1);
        EXPECT_NE(ftruncate(fd, static_cast<off_t>(bytes.size()) + 4096), 0);
        EXPECT_NE(ftruncate(fd, 0), 0);
        // The mapping has to be shared, since a private one would write to a copy and prove
        // nothing. The contents must not be empty, because a mapping of length zero fails for
        // another reason.
        EXPECT_EQ(mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
        // Linux has no call that removes seals. With F_SEAL_SEAL set, even adding an empty set is
        // refused.
        EXPECT_NE(fcntl(fd, F_ADD_SEALS, 0), 0);

        // The filler makes bytes that read_sealed left untouched differ from the expected ones.
        std::string read(bytes.size(), '?');
        EXPECT_TRUE(read_sealed(fd, read.data(), read.size()));
        // EXPECT_EQ would print both strings on failure, here up to 5 MiB.
        EXPECT_TRUE(read == bytes);
        close(fd);
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(SealedMemoryFile, OnlyASealedFileOfTheSizeSaidIsRead) {
    char into[16];
    int fd = sealed_memory_file("velmor-test", "0123456789");
    ASSERT_GE(fd, 0);
    // The size given must equal the file's size: a shorter read is refused too, not answered with
    // the first nine bytes.
    EXPECT_FALSE(read_sealed(fd, into, 9));
    EXPECT_FALSE(read_sealed(fd, into, 11));
    EXPECT_FALSE(read_sealed(fd, into, 0));
    EXPECT_FALSE(read_sealed(-1, into, 10));
    EXPECT_TRUE(read_sealed(fd, into, 10));
    EXPECT_EQ(std::string(into, 10), "0123456789");
    close(fd);
    // Files that could still change under the reader.
    int open = memfd_create("velmor-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_EQ(write(open, "0123456789", 10), 10);
    // Created with sealing allowed but with no seals yet, so both length and bytes could change.
    EXPECT_FALSE(read_sealed(open, into, 10));
    // These two seals fix the length at 10 but leave the bytes open to change, so a matching size
    // is not enough.
    ASSERT_EQ(fcntl(open, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK), 0);
    EXPECT_FALSE(read_sealed(open, into, 10));  // still writable
    close(open);
    char name[] = "/tmp/velmor-memfile-XXXXXX";
    int plain = mkstemp(name);
    ASSERT_GE(plain, 0);
    // The open descriptor keeps the file usable, and no name stays behind in /tmp even if a later
    // assertion ends the test.
    unlink(name);
    ASSERT_EQ(write(plain, "0123456789", 10), 10);
    // An ordinary file carries no write seal, so it is refused although its size is right.
    EXPECT_FALSE(read_sealed(plain, into, 10));
    close(plain);
}

// Exactly one known key must come last, after modifiers that do not repeat. Letters and named keys
// come back in lower case ("O" as "o", "Comma" as "comma"), while function keys keep their
// capital, as in "F4".
TEST(Accelerators, Parse) {
    struct Case {
        const char* text;
        bool ok;
        bool ctrl, shift, alt;
        const char* key;
    } cases[] = {
        {"CmdOrCtrl+O", true, true, false, false, "o"},
        {"CmdOrCtrl+Shift+N", true, true, true, false, "n"},
        {"CmdOrCtrl+Comma", true, true, false, false, "comma"},
        {"CmdOrCtrl+1", true, true, false, false, "1"},
        {"Shift+Slash", true, false, true, false, "slash"},
        {"Alt+F4", true, false, false, true, "F4"},
        {"CmdOrCtrl", false, false, false, false, ""},
        {"CmdOrCtrl+", false, false, false, false, ""},
        {"Ctrl+Ctrl+O", false, false, false, false, ""},
        {"Hyper+O", false, false, false, false, ""},
        {"CmdOrCtrl+Banana", false, false, false, false, ""},
        {"CmdOrCtrl+F99", false, false, false, false, ""},
        {"", false, false, false, false, ""},
    };
    for (const auto& c : cases) {
        auto a = parse_accelerator(c.text);
        ASSERT_EQ(a.has_value(), c.ok) << c.text;
        // Refused texts have nothing to compare; the remaining columns of those rows are
        // placeholders.
        if (!a) continue;
        EXPECT_EQ(a->ctrl, c.ctrl) << c.text;
        EXPECT_EQ(a->shift, c.shift) << c.text;
        EXPECT_EQ(a->alt, c.alt) << c.text;
        EXPECT_EQ(a->key, c.key) << c.text;
    }
}

// Shift alone does not stop a key from typing, so "Shift+Slash" counts as text. Ctrl, Alt or a
// function key does. The results are dereferenced unchecked, so these texts must be ones that
// parse.
TEST(Accelerators, TheOnesThatWouldTakeTypingAway) {
    EXPECT_TRUE(types_text(*parse_accelerator("Shift+Slash")));
    EXPECT_TRUE(types_text(*parse_accelerator("R")));
    EXPECT_FALSE(types_text(*parse_accelerator("CmdOrCtrl+Shift+T")));
    EXPECT_FALSE(types_text(*parse_accelerator("Alt+1")));
    EXPECT_FALSE(types_text(*parse_accelerator("F5")));
}

TEST(MenuModel, RefusesBadEntries) {
    auto bad = menu_item("open", "Open", "CmdOrCtrl+Nope");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error, "invalid accelerator \"CmdOrCtrl+Nope\" for menu item open");
    auto a = menu_item("refresh", "Refresh", "CmdOrCtrl+R");
    auto b = menu_item("refresh", "Reload", "");
    ASSERT_TRUE(a && b);
    // The submenu accepts the repeated id. The clash is reported when menu_bar puts the menus
    // together, so a caller must check that result as well.
    auto sub = submenu("File", {*a.value, separator(), *b.value});
    ASSERT_TRUE(sub);
    auto bar = menu_bar({*sub.value});
    ASSERT_FALSE(bar);
    EXPECT_EQ(bar.error, "menu item id refresh is used twice");
    EXPECT_FALSE(menu_bar({}));
    EXPECT_FALSE(submenu("", {}));
}

}  // namespace
}  // namespace velmor_shell
