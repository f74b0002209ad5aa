// The updater against a loopback HTTPS server: reading the manifest, the
// minisign check, and replacing (and restarting) the program's file only
// for a newer, correctly signed, completely downloaded package.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "files.hpp"
#include "fixture.hpp"
#include "forge_server.hpp"
#include "velmor_shell/minisign.hpp"
#include "velmor_shell/updater.hpp"

namespace velmor_shell {
namespace {

namespace fs = std::filesystem;
using velmor_test::ForgeServer;
using velmor_test::TempDir;

// The test's own key pairs; they exist only in this program.
constexpr unsigned char kSeed[32] = {0x3b, 0x6a, 0x27, 0xbc, 0xce, 0xb6, 0xa4, 0x2d, 0x62, 0xa3, 0xa8,
                                     0xd0, 0x2a, 0x6f, 0x0d, 0x73, 0x65, 0x32, 0x15, 0x77, 0x1d, 0xe2,
                                     0x43, 0xa6, 0x3a, 0xc0, 0x48, 0xa1, 0x8b, 0x59, 0xda, 0x29};
// Gives a different key pair from kSeed; used with the same key id it makes signatures that look
// right until they are verified.
constexpr unsigned char kOtherSeed[32] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                          7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
const std::string kKeyId = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

std::string base64(const std::string& bytes) {
    // Base64 takes four characters for every three bytes begun, and EVP_EncodeBlock adds a NUL: 42
    // bytes need 56 + 1. The returned length leaves the NUL out, so the resize below drops it.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Plays the release side: makes public keys and signature files in minisign's text formats, using
// OpenSSL's Ed25519. It owns its key through a unique_ptr, so it can be moved but not copied.
struct TestKey {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{nullptr, EVP_PKEY_free};
    std::string id;

    // The seed must point to 32 bytes. The id is independent of it, which lets tests pair one key
    // with another's id, and it has to be 8 bytes long to fit the formats below.
    TestKey(const unsigned char* seed, std::string key_id) : id(std::move(key_id)) {
        pkey.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32));
    }
    std::string raw_public() const {
        std::string pk(32, '\0');
        // Passed in as the buffer's size and overwritten with the length used.
        std::size_t n = 32;
        EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(pk.data()), &n);
        return pk;
    }
    std::string sign(const std::string& data) const {
        std::string sig(64, '\0');
        std::size_t n = 64;
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // The digest stays null because Ed25519 does its own hashing. For the same reason the data
        // goes in with one EVP_DigestSign call rather than in updates.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get());
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        return sig;
    }
    // Two bytes of algorithm, 8 of id and 32 of key make 42 bytes, or 56 characters.
    std::string key_line() const { return base64("Ed" + id + raw_public()); }
    // The number in the comment is kKeyId read as little-endian: bytes 01 to 08 become
    // 0807060504030201. It is fixed text and does not follow a different id.
    std::string key_file() const { return "untrusted comment: minisign public key 0807060504030201\n" + key_line() + "\n"; }
    // The configuration's form: the whole key file as Base64.
    std::string config_text() const { return base64(key_file()); }

    // A minisign signature file over `data`.
    std::string signature(const std::string& data, bool prehashed = false,
                          const std::string& comment = "timestamp:1765000000\tfile:velmor") const {
        // Replaced by the digest in the prehashed form; otherwise the data itself is signed.
        std::string signed_data = data;
        if (prehashed) {
            // BLAKE2b-512 gives 64 bytes, which are then signed in place of the data.
            unsigned char digest[64];
            unsigned int n = 0;
            EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr);
            signed_data.assign(reinterpret_cast<char*>(digest), n);
        }
        std::string sig = sign(signed_data);
        // The second signature covers the 64 raw signature bytes followed by the comment. This
        // ties the comment to this one signature, so neither can be exchanged without the other.
        std::string global = sign(sig + comment);
        // "ED" marks the prehashed form and "Ed" the direct one. The second line holds 2 + 8 + 64
        // bytes, the fourth just the 64 bytes of the signature over the comment.
        return "untrusted comment: signature from minisign secret key\n" + base64((prehashed ? "ED" : "Ed") + id + sig) +
               "\ntrusted comment: " + comment + "\n" + base64(global) + "\n";
    }
};

const TestKey& test_key() {
    // Built on the first call, when kKeyId has already been initialised, and then shared by the
    // tests.
    static TestKey key(kSeed, kKeyId);
    return key;
}

// The signed comment of a release: its version and the file name it is
// published under.
std::string release_comment(const std::string& version, const std::string& path) {
    // The part after the last slash is the file name: "/velmor/pkg" gives "pkg". A path without a
    // slash is used whole, since npos + 1 wraps to 0.
    return "timestamp:1765000000\tfile:" + path.substr(path.rfind('/') + 1) + "\tversion:" + version;
}

// A release signature of `data` for `version` published at `path`.
std::string release_signature(const std::string& data, const std::string& version, const std::string& path,
                              const TestKey& key = test_key()) {
    // The false selects the direct form, without prehashing.
    return key.signature(data, false, release_comment(version, path));
}

// A missing file reads as an empty string, which the relaunch test relies on while it waits for
// its marker.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Numbers compare as numbers, so 0.2.8 is older than 0.10.0 although text order says otherwise. A
// pre-release comes before its release, numeric identifiers come before words, and a longer list
// wins when the rest is equal. A leading "v" and build data do not count, so "v0.2.8" and
// "0.2.8+build.5" rank the same.
TEST(UpdateVersion, OrdersBySemanticVersionPrecedence) {
    struct Case {
        const char* a;
        const char* b;
        bool a_older;
    } cases[] = {
        {"0.2.8", "0.2.9", true},   {"0.2.8", "0.2.8", false},     {"0.2.9", "0.2.8", false},
        {"0.2.8", "0.10.0", true},  {"0.9.9", "1.0.0", true},      {"1.0.0-rc.1", "1.0.0", true},
        {"1.0.0", "1.0.0-rc.1", false}, {"1.0.0-alpha", "1.0.0-alpha.1", true}, {"1.0.0-2", "1.0.0-10", true},
        {"1.0.0-10", "1.0.0-alpha", true}, {"1.0.0-alpha", "1.0.0-beta", true}, {"v0.2.8", "0.2.8+build.5", false},
    };
    for (const auto& c : cases) {
        auto a = update::parse_version(c.a), b = update::parse_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(update::older(*a, *b), c.a_older) << c.a << " < " << c.b;
    }
    // Besides wrong part counts, leading zeros are refused both in the version and in numeric
    // pre-release identifiers, as are empty identifiers.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-01", "-1.2.3"})
        EXPECT_FALSE(update::parse_version(bad)) << bad;
}

TEST(UpdateManifest, ReadsTheReleaseAndNamesWhatIsMissing) {
    auto good = update::read_manifest(
        R"({"version":"0.3.0","notes":"faster","date":"2026-12-01T10:00:00Z","url":"https://h/p","signature":"sig"})");
    ASSERT_TRUE(good) << good.error;
    EXPECT_EQ(good.value->version, "0.3.0");
    EXPECT_EQ(good.value->notes, "faster");
    EXPECT_EQ(good.value->date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(good.value->url, "https://h/p");
    // Notes may be absent, and a null date counts as no date instead of a wrong type.
    auto bare = update::read_manifest(R"({"version":"0.3.0","url":"https://h/p","signature":"s","date":null})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare.value->date);

    // A missing field, a field of the wrong type and a version that does not parse have separate
    // texts, so the message shows what the server has to correct.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[]", "the update manifest is not a JSON object"},
        {"{", "the update manifest is not a JSON object"},
        {R"({"url":"https://h/p","signature":"s"})", "the update manifest has no \"version\""},
        {R"({"version":"0.3.0","signature":"s"})", "the update manifest has no \"url\""},
        {R"({"version":"0.3.0","url":"https://h/p"})", "the update manifest has no \"signature\""},
        {R"({"version":3,"url":"https://h/p","signature":"s"})", "the update manifest's \"version\" is not a text"},
        {R"({"version":"latest","url":"https://h/p","signature":"s"})",
         "the update manifest's version is not a semantic version: latest"},
    };
    for (const auto& c : cases) {
        auto r = update::read_manifest(c.text);
        EXPECT_FALSE(r) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
    }
}

TEST(Minisign, ReadsTheKeyInEachOfItsForms) {
    const auto& k = test_key();
    // The key file is 113 bytes: 56 for the comment line and its newline, 56 for the key and 1 for
    // the last newline. Base64 turns that into 38 groups of four.
    EXPECT_EQ(k.config_text().size(), 152u);
    // The reader gets no hint which form it is given, so it must tell them apart by their content.
    for (const std::string& text : {k.key_line(), k.key_file(), k.config_text()}) {
        auto key = minisign::read_public_key(text);
        ASSERT_TRUE(key) << text << ": " << key.error;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.value->key_id.data()), 8), kKeyId);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.value->key.data()), 32), k.raw_public());
    }
    // In turn: nothing, no Base64 key, an id without its key, an unknown algorithm mark, and a
    // valid key line under a first line that is not a minisign comment.
    for (const std::string& bad : {std::string(), std::string("not a key"), base64("Ed" + kKeyId),
                                   base64("Xy" + kKeyId + k.raw_public()), "first line\n" + k.key_line()})
        EXPECT_FALSE(minisign::read_public_key(bad)) << bad;
}

TEST(Minisign, VerifiesSignatureAndTrustedCommentAndRefusesEveryForgery) {
    const auto& k = test_key();
    // The auto copies the key out of the temporary result, which is gone after this statement.
    auto key = *minisign::read_public_key(k.key_line()).value;
    const std::string data = "the package's bytes\n";
    for (bool prehashed : {false, true}) {
        auto sig = minisign::read_signature(k.signature(data, prehashed));
        ASSERT_TRUE(sig) << sig.error;
        EXPECT_EQ(sig.value->prehashed, prehashed);
        EXPECT_EQ(sig.value->trusted_comment, "timestamp:1765000000\tfile:velmor");
        // No value means the signature holds; otherwise the text says why it was refused.
        EXPECT_EQ(minisign::verify(key, *sig.value, data), std::nullopt);
        EXPECT_EQ(minisign::verify(key, *sig.value, data + "x"), "the update's signature does not match it");
        // Bytes missing at the front must be noticed just like bytes added at the end.
        EXPECT_EQ(minisign::verify(key, *sig.value, data.substr(1)), "the update's signature does not match it");
    }
    // The comment was changed after signing.
    auto forged = k.signature(data);
    // Both texts are 11 characters long, so the file keeps its layout and still parses. The
    // signature over the data stays valid; the one over the comment is what gives the change away.
    forged.replace(forged.find("file:velmor"), 11, "file:evil!!");
    auto f = minisign::read_signature(forged);
    ASSERT_TRUE(f);
    EXPECT_EQ(minisign::verify(key, *f.value, data), "the update's signature has a forged comment");
    // Signed by another key with the same id, and by the right key under another id.
    TestKey other(kOtherSeed, kKeyId);
    // The id matches, so the id check passes and the refusal has to come from the signature
    // itself.
    EXPECT_EQ(minisign::verify(key, *minisign::read_signature(other.signature(data)).value, data),
              "the update's signature does not match it");
    // The signature would verify with this key, but the differing id is enough to refuse it.
    TestKey renamed(kSeed, std::string(8, 'z'));
    EXPECT_EQ(minisign::verify(key, *minisign::read_signature(renamed.signature(data)).value, data),
              "the update was signed with another key");
    // Texts that are no signature at all.
    auto good = k.signature(data);
    // rfind hits the "trusted comment" line and not the "untrusted" one, so the second text ends
    // before the signed comment. Junk in front shifts the lines by one. "AAAA" is valid Base64 but
    // decodes to just three bytes.
    for (const std::string& bad : {std::string(), good.substr(0, good.rfind("trusted")), "junk\n" + good,
                                   std::string("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n")})
        EXPECT_FALSE(minisign::read_signature(bad)) << bad;
}

// A loopback update server that trusts its own authority, an installed
// program (a script) in a folder of its own, and the updater's settings.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("SSL_CERT_FILE");
        // Copied at once, because the pointer from getenv may become invalid when setenv changes
        // the variable.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        // The variable holds for the whole process, so TearDown has to put the old value back or
        // later tests would trust just this server's authority.
        setenv("SSL_CERT_FILE", server_.ca_file().c_str(), 1);
        // The program gets a folder of its own, so whatever else turns up there came from the
        // updater or the test itself.
        install_ = dir_.path() / "bin";
        fs::create_directories(install_);
        program_ = install_ / "velmor";
        velmor_test::write_file(program_, "#!/bin/sh\necho old\n");
        // Mode 0750 differs from what a newly written file normally gets, so the install test can
        // see whether the permissions were carried over.
        fs::permissions(program_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        settings_.endpoints = {base() + "/velmor/latest/manifest.json"};
        settings_.pubkey = test_key().config_text();
        // The version that the packages below are older than, equal to or newer than.
        settings_.current_version = "0.2.8";
    }
    void TearDown() override {
        // A variable that was not set before must be removed, since an empty value is not the same
        // as none.
        if (saved_) setenv("SSL_CERT_FILE", saved_->c_str(), 1);
        else unsetenv("SSL_CERT_FILE");
    }
    std::string base() const { return "https://" + server_.host(); }

    // Publishes `package` as `version` under `path`, signed as given.
    void publish(const std::string& version, const std::string& package, const std::string& signature,
                 const std::string& path = "/velmor/pkg", long truncate = -1) {
        // The counter gives each published package its own file, so publishing again does not
        // overwrite the bytes behind a path served earlier.
        auto file = dir_.path() / ("served" + std::to_string(++served_));
        velmor_test::write_file(file, package);
        server_.answer_file(path, file, truncate);
        nlohmann::json manifest = {{"version", version}, {"notes", "notes"}, {"date", "2026-12-01T10:00:00Z"},
                                   {"url", base() + path}, {"signature", signature}};
        // The manifest path is fixed, so a later publish takes the place of the earlier one for
        // check.
        server_.answer("/velmor/latest/manifest.json", manifest.dump());
    }

    // What the folder of the program holds besides the program.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        // Catches temporary files a failed or finished update did not remove.
        for (const auto& e : fs::directory_iterator(install_))
            if (e.path() != program_) out.push_back(e.path().filename().string());
        return out;
    }

    ForgeServer server_;
    TempDir dir_;
    fs::path install_, program_;
    update::Settings settings_;
    // Empty when SSL_CERT_FILE was not set before the test.
    std::optional<std::string> saved_;
    int served_ = 0;
};

TEST_F(UpdaterTest, AGoodPackageInstallsAndTheRelauncherRunsIt) {
    auto marker = dir_.path() / "restarted";
    // The package is a script that writes its arguments into the marker, which proves that the new
    // file ran and what it was given.
    std::string package = "#!/bin/sh\necho \"new $*\" > '" + marker.string() + "'\n";
    publish("0.3.0", package, release_signature(package, "0.3.0", "/velmor/pkg"));

    auto found = update::check(settings_);
    // Two levels: the outer result says whether the check worked, the inner one whether there is a
    // newer release. Both must hold before the double dereference below.
    ASSERT_TRUE(found) << found.error;
    ASSERT_TRUE(*found.value);
    // Refers into found, which must therefore outlive the installation.
    const auto& release = **found.value;
    EXPECT_EQ(release.version, "0.3.0");
    EXPECT_EQ(release.notes, "notes");

    // Like verify, it answers with no value on success and with an error text otherwise.
    EXPECT_EQ(update::download_and_install(settings_, release, program_), std::nullopt);
    EXPECT_EQ(read_all(program_), package);
    // The permissions stay; nothing else is left in the folder.
    EXPECT_EQ(fs::status(program_).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_TRUE(leftovers().empty());

    EXPECT_EQ(update::relaunch(program_, {"--view", "changes"}), std::nullopt);
    // The new program runs on its own, so its output may come later than relaunch's answer. The
    // loop waits up to 100 times 50 ms, about five seconds, and ends early once the marker has
    // text.
    for (int i = 0; i < 100 && read_all(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_all(marker), "new --view changes\n");
}

// Covers the same version, an older one and a pre-release of the running one, which ranks below
// it. Having no update is a successful answer with an empty inner value, not an error.
TEST_F(UpdaterTest, CheckAnswersNothingWhenTheRunningVersionIsTheNewest) {
    for (const char* version : {"0.2.8", "0.2.7", "0.2.8-rc.1"}) {
        publish(version, "x", test_key().signature("x"));
        auto found = update::check(settings_);
        ASSERT_TRUE(found) << found.error;
        EXPECT_FALSE(*found.value) << version;
    }
}

TEST_F(UpdaterTest, CheckFailsWithAClearTextWithoutServerOrManifest) {
    update::Settings none = settings_;
    none.endpoints.clear();
    // An empty list of endpoints gets its own text, without any request being made for it.
    EXPECT_EQ(update::check(none).error, "no update server is configured for this build");

    auto missing = update::check(settings_);  // nothing published: 404
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error, "the update server answered 404 for " + settings_.endpoints[0]);

    server_.answer("/velmor/latest/manifest.json", "not json");
    EXPECT_EQ(update::check(settings_).error, "the update manifest is not a JSON object");

    update::Settings plain = settings_;
    // The same address with the scheme changed, so nothing but the missing https can be the
    // reason.
    plain.endpoints = {"http://" + server_.host() + "/velmor/latest/manifest.json"};
    EXPECT_EQ(update::check(plain).error, "the update address is not an https address: " + plain.endpoints[0]);

    // A server whose certificate is not trusted.
    unsetenv("SSL_CERT_FILE");
    // TearDown restores the variable from saved_, so this change does not outlast the test.
    setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
    auto untrusted = update::check(settings_);
    EXPECT_FALSE(untrusted);
    // Only the start of the message is compared, because the reason after it depends on the TLS
    // library.
    EXPECT_NE(untrusted.error.find("could not download " + settings_.endpoints[0]), std::string::npos) << untrusted.error;
}

TEST_F(UpdaterTest, NothingIsInstalledForABadOldTruncatedOrRedirectedPackage) {
    const std::string package = "#!/bin/sh\necho new\n";
    // Bound to version 0.3.0 and the file name "pkg". The cases that use another path need a
    // signature of their own, or they would fail on the name before reaching what they test.
    const std::string good_sig = release_signature(package, "0.3.0", "/velmor/pkg");
    TestKey other(kOtherSeed, kKeyId);
    // The same loopback server, addressed by number. The updater has to treat it as another host,
    // and if it did follow the redirect, the request would show up in the server's list.
    auto other_host = "https://127.0.0.1:" + std::to_string(server_.port()) + "/velmor/elsewhere";
    struct Case {
        const char* name;
        // A function rather than a finished release, because some cases change the server's
        // answers and must do so after the loop has published the good package.
        std::function<update::Release()> prepare;
        std::string error;  // a part of the error text
    } cases[] = {
        {"signed by another key",
         [&] {
             // The signed comment is checked before the download, so a wrong key shows up here as
             // a forged comment and not as a signature that does not match.
             return update::Release{"0.3.0", "", {}, base() + "/velmor/pkg",
                                    release_signature(package, "0.3.0", "/velmor/pkg", other)};
         },
         "the update's signature has a forged comment — nothing was installed"},
        {"signature of other bytes",
         [&] {
             // The comment is properly signed and names the right version and file, so the
             // mismatch can be found only once the package's bytes are there.
             return update::Release{"0.3.0", "", {}, base() + "/velmor/pkg",
                                    release_signature(package + "!", "0.3.0", "/velmor/pkg")};
         },
         "the update's signature does not match it — nothing was installed"},
        {"equal version",
         [&] { return update::Release{"0.2.8", "", {}, base() + "/velmor/pkg", good_sig}; },
         "the update 0.2.8 is not newer than the running version 0.2.8"},
        {"older version",
         [&] { return update::Release{"0.1.0", "", {}, base() + "/velmor/pkg", good_sig}; },
         "the update 0.1.0 is not newer than the running version 0.2.8"},
        {"truncated download",
         [&] {
             // Signs the whole package, of which the server then sends 9 of 19 bytes. Version,
             // name and comment are in order, so the refusal comes from the incomplete transfer.
             auto sig = release_signature(package, "0.3.0", "/velmor/cut");
             publish("0.3.0", package, sig, "/velmor/cut", static_cast<long>(package.size() / 2));
             return update::Release{"0.3.0", "", {}, base() + "/velmor/cut", sig};
         },
         "could not download " + base() + "/velmor/cut"},
        {"redirect to another host",
         [&] {
             server_.answer("/velmor/moved", "", 302, {{"Location", other_host}});
             // The signature names "moved", the file in the release's own address, so the name
             // check passes and the redirect is what gets refused.
             return update::Release{"0.3.0", "", {}, base() + "/velmor/moved",
                                    release_signature(package, "0.3.0", "/velmor/moved")};
         },
         "the update server sent the download to another host — refused " + other_host},
        {"not found",
         [&] {
             return update::Release{"0.3.0", "", {}, base() + "/velmor/none",
                                    release_signature(package, "0.3.0", "/velmor/none")};
         },
         "the update server answered 404 for " + base() + "/velmor/none"},
        {"garbled signature", [&] { return update::Release{"0.3.0", "", {}, base() + "/velmor/pkg", "garbage"}; },
         "the update's signature is not a minisign signature"},
    };
    for (const auto& c : cases) {
        // Restores the good package at its usual path before each case sets up its own fault.
        publish("0.3.0", package, good_sig);
        auto release = c.prepare();
        auto failed = update::download_and_install(settings_, release, program_);
        ASSERT_TRUE(failed) << c.name;
        EXPECT_NE(failed->find(c.error), std::string::npos) << c.name << ": " << *failed;
        // A refused update must leave the installed program byte for byte as it was.
        EXPECT_EQ(read_all(program_), "#!/bin/sh\necho old\n") << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
    // The refused host was never asked.
    for (const auto& r : server_.requests()) EXPECT_NE(r.target, "/velmor/elsewhere");

    // A redirect within the same host is followed.
    server_.answer("/velmor/moved", "", 302, {{"Location", base() + "/velmor/pkg"}});
    // The signed file name is compared with the release's address, "moved", and not with "pkg",
    // where the redirect ends.
    EXPECT_EQ(update::download_and_install(settings_,
                                           {"0.3.0", "", {}, base() + "/velmor/moved",
                                            release_signature(package, "0.3.0", "/velmor/moved")},
                                           program_),
              std::nullopt);
    EXPECT_EQ(read_all(program_), package);
}

// Signature and package belong together in most of these cases; what is wrong is the version or
// name the server claims for them. The version inside the signed comment decides, not the one in
// the manifest.
TEST_F(UpdaterTest, ASignedOldPackageNeverReturnsUnderANewerVersion) {
    // Real, correctly signed packages of earlier and later releases, each
    // published under its own name.
    const std::string old_package = "#!/bin/sh\necho 0.2.0\n";
    const std::string next_package = "#!/bin/sh\necho 0.3.0\n";
    auto old_file = dir_.path() / "velmor-0.2.0";
    auto next_file = dir_.path() / "velmor-0.3.0";
    velmor_test::write_file(old_file, old_package);
    velmor_test::write_file(next_file, next_package);
    server_.answer_file("/velmor/velmor-0.2.0", old_file);
    server_.answer_file("/velmor/velmor-0.3.0", next_file);
    // The old bytes under a name that suggests a newer release.
    server_.answer_file("/velmor/velmor-9.9.9", old_file);
    const std::string old_sig = release_signature(old_package, "0.2.0", "/velmor/velmor-0.2.0");
    const std::string next_sig = release_signature(next_package, "0.3.0", "/velmor/velmor-0.3.0");
    std::string forged = release_signature(old_package, "0.2.0", "/velmor/velmor-0.2.0");
    // Both texts have 13 characters. The change touches the readable comment but not the signature
    // over it.
    forged.replace(forged.find("version:0.2.0"), 13, "version:9.9.9");
    const std::string tail = " — nothing was installed";
    // The first two cases show the order of the checks: 0.2.0 also differs from the offered 9.9.9,
    // yet the text speaks of the running version, so that comparison comes first. The offered
    // version is compared next, then the file name.
    struct Case {
        const char* name;
        update::Release release;
        std::string error;
    } cases[] = {
        {"old package under a new number",
         {"9.9.9", "", {}, base() + "/velmor/velmor-0.2.0", old_sig},
         "the update's signature is for version 0.2.0, which is not newer than the running version 0.2.8" + tail},
        {"old package renamed on the server",
         {"9.9.9", "", {}, base() + "/velmor/velmor-9.9.9", old_sig},
         "the update's signature is for version 0.2.0, which is not newer than the running version 0.2.8" + tail},
        {"signed comment edited",
         {"9.9.9", "", {}, base() + "/velmor/velmor-0.2.0", forged},
         "the update's signature has a forged comment" + tail},
        {"newer package offered as another version",
         {"9.9.9", "", {}, base() + "/velmor/velmor-0.3.0", next_sig},
         "the update's signature is for version 0.3.0, but the update server offers 9.9.9" + tail},
        {"newer signature over another file",
         {"0.3.0", "", {}, base() + "/velmor/velmor-9.9.9", next_sig},
         "the update's signature is for the file velmor-0.3.0, but the download is velmor-9.9.9" + tail},
        {"signature that names no version",
         {"0.3.0", "", {}, base() + "/velmor/velmor-0.3.0", test_key().signature(next_package)},
         "the update's signature does not name its version and file" + tail},
    };
    for (const auto& c : cases) {
        auto failed = update::download_and_install(settings_, c.release, program_);
        ASSERT_TRUE(failed) << c.name;
        // Compared in full, unlike the partial match in the test before, so that the reason and
        // the closing words are both fixed.
        EXPECT_EQ(*failed, c.error) << c.name;
        EXPECT_EQ(read_all(program_), "#!/bin/sh\necho old\n") << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
    // Each was refused before its package was asked for.
    EXPECT_TRUE(server_.requests().empty());

    // The same newer package under its own version and name installs.
    EXPECT_EQ(update::download_and_install(settings_, {"0.3.0", "", {}, base() + "/velmor/velmor-0.3.0", next_sig},
                                           program_),
              std::nullopt);
    EXPECT_EQ(read_all(program_), next_package);
}

TEST_F(UpdaterTest, ADownloadThatNeverEndsStopsAtItsTimeLimit) {
    // At ten bytes every half second, 4000 bytes would take about 200 seconds.
    std::string package(4000, '#');
    auto file = dir_.path() / "slow";
    velmor_test::write_file(file, package);
    // Ten bytes every half second: never stalled, never finished in time.
    server_.answer_slowly("/velmor/slow", file, 0.5);
    // Limits the whole transfer. A limit on stalls alone would not help, since data keeps
    // arriving.
    settings_.download_seconds = 2;
    // The release is valid in every other respect, so time is the one reason it can fail.
    update::Release release{"0.3.0", "", {}, base() + "/velmor/slow", release_signature(package, "0.3.0", "/velmor/slow")};
    auto started = std::chrono::steady_clock::now();
    auto failed = update::download_and_install(settings_, release, program_);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, "the download of " + base() + "/velmor/slow did not finish within 2 seconds — try again later");
    // Far below the 200 seconds of a full transfer, but with enough room above the limit of 2 for
    // a slow machine.
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(read_all(program_), "#!/bin/sh\necho old\n");
    EXPECT_TRUE(leftovers().empty());
}

TEST(UpdateSignedComment, ReadsVersionAndFileFields) {
    // Fields are separated by tabs or, as in the next case, by spaces, and may come in either
    // order. Unknown ones such as the timestamp are passed over.
    auto s = update::read_trusted_comment("timestamp:1765000000\tfile:velmor-0.3.0.AppImage\tversion:0.3.0");
    EXPECT_EQ(s.version, "0.3.0");
    EXPECT_EQ(s.file, "velmor-0.3.0.AppImage");
    auto spaced = update::read_trusted_comment("version:0.3.0 file:velmor");
    EXPECT_EQ(spaced.version, "0.3.0");
    EXPECT_EQ(spaced.file, "velmor");
    // The default comment names no version; a field given twice counts as none.
    EXPECT_FALSE(update::read_trusted_comment("timestamp:1765000000\tfile:velmor").version);
    // Picking the first or last of two versions would be a guess, so the field counts as missing
    // and the update is refused for naming no version.
    EXPECT_FALSE(update::read_trusted_comment("version:0.3.0\tversion:0.2.0\tfile:x").version);
}

TEST_F(UpdaterTest, OnlyARegularFileWithAKeyConfiguredIsReplaced) {
    const std::string package = "#!/bin/sh\necho new\n";
    publish("0.3.0", package, release_signature(package, "0.3.0", "/velmor/pkg"));
    // A release that would install, so each refusal below comes from the settings or the target
    // file.
    update::Release release{"0.3.0", "", {}, base() + "/velmor/pkg", release_signature(package, "0.3.0", "/velmor/pkg")};

    update::Settings keyless = settings_;
    // Without a key nothing could be verified, so the update is refused rather than installed
    // unchecked.
    keyless.pubkey.clear();
    EXPECT_EQ(update::download_and_install(keyless, release, program_), "no update key is configured for this build");

    // A link to the program is not the program's own file: it stays a link
    // and its target stays as it was.
    auto link = install_ / "link";
    fs::create_symlink(program_, link);
    auto failed = update::download_and_install(settings_, release, link);
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, "the program file " + link.string() + " is not a regular file — it cannot be replaced");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_all(program_), "#!/bin/sh\necho old\n");
    // A missing target is an error too; an update replaces a program and does not create one. The
    // wording is left open here.
    EXPECT_TRUE(update::download_and_install(settings_, release, install_ / "absent"));
}

TEST(ProgramFile, IsTheExecutableOrTheSingleFilePackageItRunsAs) {
    const char* old = std::getenv("APPIMAGE");
    // Copied before the variable is removed, for the same reason as in SetUp.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    unsetenv("APPIMAGE");
    // Resolves the link in /proc to the real path, the form in which program_file answers.
    auto exe = fs::canonical("/proc/self/exe");
    auto own = update::program_file();
    ASSERT_TRUE(own) << own.error;
    EXPECT_EQ(*own.value, exe);

    setenv("APPIMAGE", exe.c_str(), 1);
    own = update::program_file();
    ASSERT_TRUE(own) << own.error;
    EXPECT_EQ(*own.value, exe);

    // Another file is not the running program's own.
    setenv("APPIMAGE", "/bin/sh", 1);
    // Accepting this would let an update overwrite a program that is not the one running, for
    // instance when the variable was inherited from another process.
    own = update::program_file();
    EXPECT_FALSE(own);
    EXPECT_EQ(own.error, "APPIMAGE names /bin/sh, but the program runs from " + exe.string());
    // A relative name would depend on the current folder, so it is refused without looking for the
    // file.
    setenv("APPIMAGE", "relative/velmor", 1);
    EXPECT_EQ(update::program_file().error, "APPIMAGE does not name an absolute path");

    if (saved) setenv("APPIMAGE", saved->c_str(), 1);
    else unsetenv("APPIMAGE");
}

}  // namespace
}  // namespace velmor_shell
