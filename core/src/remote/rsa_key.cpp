// RSA key files signed with SHA-256 ("rsa-sha2-256"). The SSH library under
// libgit2 here (libssh2 1.10) signs RSA keys only with SHA-1 ("ssh-rsa"),
// which current OpenSSH servers refuse; libgit2's custom-signature credential
// lets the key be offered under the rsa-sha2-256 algorithm and signed here.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <fstream>
#include <sstream>

#include "velmor_core/remote/remote.hpp"

namespace velmor_core::remote {

namespace {

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

struct RsaKey {
    EVP_PKEY* pkey = nullptr;
    std::string blob;  // the public key as offered: "rsa-sha2-256", e, n
    ~RsaKey() { EVP_PKEY_free(pkey); }
};

// SSH wire-format reading.
struct Reader {
    std::string_view data;
    bool ok = true;
    std::string_view string() {
        if (data.size() < 4) return ok = false, std::string_view();
        std::uint32_t n = (std::uint32_t(std::uint8_t(data[0])) << 24) | (std::uint32_t(std::uint8_t(data[1])) << 16) |
                          (std::uint32_t(std::uint8_t(data[2])) << 8) | std::uint32_t(std::uint8_t(data[3]));
        data.remove_prefix(4);
        if (n > data.size()) return ok = false, std::string_view();
        auto s = data.substr(0, n);
        data.remove_prefix(n);
        return s;
    }
    std::uint32_t u32() {
        if (data.size() < 4) return ok = false, 0;
        std::uint32_t n = (std::uint32_t(std::uint8_t(data[0])) << 24) | (std::uint32_t(std::uint8_t(data[1])) << 16) |
                          (std::uint32_t(std::uint8_t(data[2])) << 8) | std::uint32_t(std::uint8_t(data[3]));
        data.remove_prefix(4);
        return n;
    }
    BIGNUM* mpint() {
        auto s = string();
        return ok ? BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()), nullptr)
                  : nullptr;
    }
};

void put_string(std::string& out, std::string_view s) {
    std::uint32_t n = static_cast<std::uint32_t>(s.size());
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    out.append(s);
}

void put_mpint(std::string& out, const BIGNUM* bn) {
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80)) bytes.insert(bytes.begin(), '\0');
    put_string(out, bytes);
}

std::string offered_blob(const BIGNUM* e, const BIGNUM* n) {
    std::string blob;
    put_string(blob, "rsa-sha2-256");
    put_mpint(blob, e);
    put_mpint(blob, n);
    return blob;
}

std::optional<std::string> base64(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) clean.push_back(c);
    if (clean.empty() || clean.size() % 4) return std::nullopt;
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(n);
    if (clean.ends_with("==")) size -= 2;
    else if (clean.ends_with("=")) size -= 1;
    out.resize(size);
    return out;
}

// An unencrypted key in OpenSSH's own format.
std::unique_ptr<RsaKey> from_openssh(const std::string& text) {
    constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----", end = "-----END OPENSSH PRIVATE KEY-----";
    auto a = text.find(begin), b = text.find(end);
    if (a == std::string::npos || b == std::string::npos || b < a) return nullptr;
    auto raw = base64(std::string_view(text).substr(a + begin.size(), b - a - begin.size()));
    constexpr std::string_view magic("openssh-key-v1\0", 15);
    if (!raw || !std::string_view(*raw).starts_with(magic)) return nullptr;
    Reader r{std::string_view(*raw).substr(magic.size())};
    if (r.string() != "none" || r.string() != "none") return nullptr;  // encrypted
    r.string();                                                          // kdf options
    if (r.u32() != 1) return nullptr;
    r.string();  // the public key
    Reader p{r.string()};
    std::uint32_t check1 = p.u32(), check2 = p.u32();
    if (!r.ok || !p.ok || check1 != check2 || p.string() != "ssh-rsa") return nullptr;
    Bn n(p.mpint(), BN_free), e(p.mpint(), BN_free), d(p.mpint(), BN_free), iqmp(p.mpint(), BN_free),
        pp(p.mpint(), BN_free), q(p.mpint(), BN_free);
    if (!p.ok || !n || !e || !d || !iqmp || !pp || !q) return nullptr;
    Bn dmp1(BN_new(), BN_free), dmq1(BN_new(), BN_free), one(BN_new(), BN_free), t(BN_new(), BN_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    if (!dmp1 || !dmq1 || !one || !t || !ctx || !BN_one(one.get())) return nullptr;
    if (!BN_sub(t.get(), pp.get(), one.get()) || !BN_mod(dmp1.get(), d.get(), t.get(), ctx.get())) return nullptr;
    if (!BN_sub(t.get(), q.get(), one.get()) || !BN_mod(dmq1.get(), d.get(), t.get(), ctx.get())) return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, pp.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()))
        return nullptr;
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld.get());
    if (!params) return nullptr;
    auto key = std::make_unique<RsaKey>();
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> kctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                     EVP_PKEY_CTX_free);
    bool made = kctx && EVP_PKEY_fromdata_init(kctx.get()) == 1 &&
                EVP_PKEY_fromdata(kctx.get(), &key->pkey, EVP_PKEY_KEYPAIR, params) == 1;
    OSSL_PARAM_free(params);
    if (!made) return nullptr;
    key->blob = offered_blob(e.get(), n.get());
    return key;
}

// A PEM key (PKCS#1 or PKCS#8) without a passphrase.
std::unique_ptr<RsaKey> from_pem(const std::string& text) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    if (!bio) return nullptr;
    auto no_passphrase = [](char*, int, int, void*) { return 0; };
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr);
    if (!pkey) return nullptr;
    auto key = std::make_unique<RsaKey>();
    key->pkey = pkey;
    if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) return nullptr;
    BIGNUM *n = nullptr, *e = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) ||
        !EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e)) {
        BN_free(n);
        BN_free(e);
        return nullptr;
    }
    key->blob = offered_blob(e, n);
    BN_free(n);
    BN_free(e);
    return key;
}

int sign_sha256(LIBSSH2_SESSION*, unsigned char** sig, size_t* sig_len, const unsigned char* data, size_t data_len,
                void** abstract) {
    auto* key = static_cast<RsaKey*>(*abstract);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t len = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->pkey) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, data, data_len) != 1)
        return -1;
    // libssh2 frees the signature with its allocator, the C library's.
    auto* out = static_cast<unsigned char*>(std::malloc(len));
    if (!out) return -1;
    if (EVP_DigestSign(ctx.get(), out, &len, data, data_len) != 1) {
        std::free(out);
        return -1;
    }
    *sig = out;
    *sig_len = len;
    return 0;
}

}  // namespace

int rsa_sha2_credential(git_credential** out, const std::string& user, const std::string& path, Attempts& attempts) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    std::unique_ptr<RsaKey> key = from_openssh(text);
    if (!key) key = from_pem(text);
    if (!key) return GIT_ENOTFOUND;
    auto* raw = key.get();
    attempts.keep = std::shared_ptr<void>(key.release(), [](void* p) { delete static_cast<RsaKey*>(p); });
    return git_credential_ssh_custom_new(out, user.c_str(), raw->blob.data(), raw->blob.size(), sign_sha256, raw);
}

}  // namespace velmor_core::remote
