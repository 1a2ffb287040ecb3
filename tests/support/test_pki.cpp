/*
 * Issues a self-signed certificate authority and a server certificate under it, stores them beside
 * the deployment's CA file and returns their PEM text. load_or_make compares names.txt with the
 * current host names and makes a new set only when a file is missing or the names differ. An
 * exclusive file lock covers the check, the writing and the reading, so concurrent processes end
 * up with one matching set. Within a process, test_pki keeps the first result.
 */
#include "support/test_pki.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "core/deployment.hpp"
#include "core/url.hpp"
#include "support/temp_home.hpp"

namespace brevanto::test {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "test PKI: %s\n", what.c_str());
  std::abort();
}

// One overload per OpenSSL type lets Own pick the matching free function at compile time; a new
// type used with Own needs its own overload here.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
template <class T>
using Own = std::unique_ptr<T, Deleter>;

Own<EVP_PKEY> make_key() {
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!k) die("key generation failed");
  return Own<EVP_PKEY>(k);
}

// Values such as "hash" are computed from the certificates in the context, so the public key must
// be set before this is called. X509_add_ext stores a copy, which is why the extension is freed
// here.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext || !X509_add_ext(cert, ext, -1)) die("extension " + value);
  X509_EXTENSION_free(ext);
}

// With a null issuer and issuer_key the certificate is self-signed. `san` is used only when `ca`
// is false.
Own<X509> make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key,
                    bool ca, const std::string& san) {
  Own<X509> x(X509_new());
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x.get(), 2);
  BIGNUM* serial = BN_new();
  BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x.get()));
  BN_free(serial);
  // Validity starts a day in the past, so a slightly late clock doesn't reject a new certificate,
  // and ends 3650 days from now.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -86400L);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3650L * 86400L);
  X509_set_pubkey(x.get(), key);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // A self-signed certificate takes its issuer name from its own subject, so the subject must be
  // filled in before this.
  X509* signer = issuer ? issuer : x.get();
  X509_set_issuer_name(x.get(), X509_get_subject_name(signer));
  // The subject key identifier comes first because the authority key identifier is read from the
  // signer, which for a self-signed certificate is this same object.
  add_ext(x.get(), signer, NID_subject_key_identifier, "hash");
  add_ext(x.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    add_ext(x.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(x.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(x.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(x.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(x.get(), signer, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (!X509_sign(x.get(), issuer_key ? issuer_key : key, EVP_sha256())) die("signing failed");
  return x;
}

std::string pem_of(X509* x) {
  Own<BIO> b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), x);
  char* data = nullptr;
  long n = BIO_get_mem_data(b.get(), &data);
  // The memory BIO owns the bytes, so they are copied into a string before it is freed.
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* k) {
  Own<BIO> b(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The temporary file lies in the target's own folder, so the rename stays on one file system and
// readers see the old or the new content, not a partial one. The pid keeps processes from sharing
// a temporary name.
void write_atomic(const fs::path& p, const std::string& data) {
  fs::path tmp = p;
  tmp += ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
    // Flushing before the check brings out write errors that buffering would otherwise hide until
    // close.
    out.flush();
    if (!out) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

TestPki load_or_make() {
  const fs::path ca_file{std::string(deployment::kCaFile)};
  if (ca_file.empty()) die("the deployment names no CA file");
  const fs::path dir = ca_file.parent_path();
  fs::create_directories(dir);
  const fs::path cert_file = dir / "server.pem", key_file = dir / "server-key.pem",
                 names_file = dir / "names.txt";

  std::string names_text, san;
  for (const auto& n : test_host_names()) {
    names_text += n + "\n";
    san += (san.empty() ? "" : ",") + std::string("DNS:") + n;
  }
  san += ",IP:127.0.0.1";

  int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) die("cannot lock " + dir.string());
  // Checked only under the lock, so a process that waited for another finds the finished files and
  // reuses them.
  const bool current = fs::exists(ca_file) && fs::exists(cert_file) && fs::exists(key_file) &&
                       fs::exists(names_file) && read_file(names_file) == names_text;
  if (!current) {
    // The authority's private key is not written to disk, so a new server certificate always comes
    // with a new authority.
    auto ca_key = make_key();
    auto ca = make_cert(ca_key.get(), "Brevanto Test CA", nullptr, nullptr, true, "");
    auto key = make_key();
    auto cert = make_cert(key.get(), "brevanto.test", ca.get(), ca_key.get(), false, san);
    write_atomic(cert_file, pem_of(cert.get()));
    write_atomic(key_file, pem_of(key.get()));
    write_atomic(ca_file, pem_of(ca.get()));
    // Written last: when the host names have changed, a run cut short before this leaves the old
    // list, and the next run makes everything again.
    write_atomic(names_file, names_text);
  }
  TestPki pki{ca_file, read_file(ca_file), read_file(cert_file), read_file(key_file)};
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return pki;
}

}  // namespace

std::vector<std::string> test_host_names() {
  std::vector<std::string> names;
  // Skips empty names and keeps the first of duplicates. The resulting order matters, since
  // names.txt is compared as text.
  auto add = [&](std::string_view n) {
    if (n.empty()) return;
    for (const auto& have : names) {
      if (have == n) return;
    }
    names.emplace_back(n);
  };
  for (auto h :
       {deployment::kApiHost, deployment::kGateHost, deployment::kDownloadHost,
        deployment::kCodehostApiHost, deployment::kCodehostRawHost, deployment::kCodehostWebHost,
        deployment::kCodehostObjectsHost, deployment::kCodehostAssetsHost}) {
    add(h);
  }
  for (auto link : {deployment::kLinkTelegram, deployment::kLinkDiscord, deployment::kLinkShop}) {
    if (auto o = url::parse_origin(link)) add(o->host);
  }
  // A wildcard covers one label: a.brevanto.test matches, a.b.brevanto.test does not.
  add("*.brevanto.test");
  add("*.codehost.test");
  add("localhost");
  return names;
}

const TestPki& test_pki() {
  static const TestPki pki = load_or_make();
  return pki;
}

}  // namespace brevanto::test
