// Trust tiers, approvals and minisign signatures, with keys and signatures made by Debian's
// minisign, which also judges every case alongside the verifier.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kiv-core/trust/reserved_names.hpp"
#include "kiv-core/trust/signature.hpp"
#include "kiv-core/trust/trust_tier.hpp"
#include "platform/json/serialize.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

namespace t = orvane::testing;
// Signing and cross-checking both run this binary, so the suite needs minisign installed at
// exactly this path.
constexpr const char* kMinisign = "/usr/bin/minisign";

// One minisign key pair in a folder of its own.
struct KeyPair {
  std::filesystem::path pub;
  std::filesystem::path secret;
  std::string key;  // the 56-character public key line
};

// Has minisign generate the pair as <name>.pub and <name>.key in the given folder. -W leaves the
// secret key without a password, so neither this call nor a later signing stops at a prompt.
KeyPair make_key(const std::filesystem::path& dir, std::string_view name) {
  KeyPair k{dir / (std::string(name) + ".pub"), dir / (std::string(name) + ".key"), {}};
  const auto r =
      t::run_process({kMinisign, "-G", "-W", "-p", k.pub.string(), "-s", k.secret.string()}, {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto text = t::read_file(k.pub);
  // The public key file is a comment line followed by the key line. The key is 42 bytes (2 for the
  // algorithm, 8 for the key id, 32 for the key itself), which base64 turns into 56 characters, so
  // the cut also leaves out the final newline.
  k.key = text.substr(text.find('\n') + 1, 56);
  return k;
}

std::string sign(const KeyPair& k, const std::filesystem::path& file, bool legacy = false,
                 std::string_view trusted = "") {
  const auto sig = file.string() + ".minisig";
  std::vector<std::string> argv{kMinisign, "-S",          "-W", "-s", k.secret.string(),
                                "-m",      file.string(), "-x", sig};
  // A legacy signature covers the file's content itself; the default covers its hash.
  if (legacy) argv.push_back("-l");
  // Without -t minisign fills in a trusted comment of its own.
  if (!trusted.empty()) {
    argv.push_back("-t");
    argv.emplace_back(trusted);
  }
  const auto r = t::run_process(argv, {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return t::read_file(sig);
}

bool minisign_accepts(const KeyPair& k, const std::filesystem::path& file, const std::string& sig) {
  t::write_file(file.string() + ".check", sig);
  return t::run_process({kMinisign, "-V", "-q", "-p", k.pub.string(), "-m", file.string(), "-x",
                         file.string() + ".check"},
                        {})
             .exit_code == 0;
}

// Generates both key pairs once for the suite, and the tests share them as read-only statics. The
// tests also share the one folder, so each uses file names of its own there: archive.zip and
// tampered.zip in one, p.zip in the other.
class TrustTest : public ::testing::Test {
 protected:
  // The folder comes first because both key pairs are written into it.
  static void SetUpTestSuite() {
    dir_ = new t::TempDir();
    ours_ = new KeyPair(make_key(dir_->path(), "ours"));
    other_ = new KeyPair(make_key(dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete ours_;
    delete other_;
    delete dir_;
  }
  static inline t::TempDir* dir_ = nullptr;
  static inline KeyPair* ours_ = nullptr;
  static inline KeyPair* other_ = nullptr;
};

// Runs each file and signature through verify_file_signature, then asks minisign about the same
// pair. The verdicts differ by design in one row: minisign accepts the legacy signature, while the
// verifier refuses it with an error of its own.
TEST_F(TrustTest, FileSignaturesAgreeWithMinisign) {
  const auto file = dir_->path() / "archive.zip";
  t::write_file(file, std::string(200'000, 'k') + "tail");
  const auto good = sign(*ours_, file);
  const auto legacy = sign(*ours_, file, true);
  auto edited = good;
  // The search text is 18 characters long with its newline, so the x lands at the start of the
  // comment's text. The newline also keeps the search from matching inside the "untrusted comment:
  // " line. The signature over the file stays intact; only the one that covers the trusted comment
  // no longer fits.
  edited.insert(edited.find("\ntrusted comment: ") + 18, "x");
  const auto by_other = sign(*other_, file);

  const auto tampered = dir_->path() / "tampered.zip";
  auto bytes = t::read_file(file);
  // Turns one k in the middle of the run into a j and keeps the length, so only a check over the
  // whole content can notice.
  bytes[100'000] ^= 0x01;
  t::write_file(tampered, bytes);

  const std::vector<std::string> keys{ours_->key};
  // A key that does not decode must be passed over, not end the search with an error.
  const std::vector<std::string> junk_then_ours{"not a key", ours_->key};
  struct Case {
    const char* what;
    std::filesystem::path path;
    std::string signature;
    std::vector<std::string> keys;
    std::string expected;  // "verified", "unknown_key" or the error's text
    bool minisign_ok;
  };
  const auto sig_error = [](const std::filesystem::path& p, std::string_view m) {
    return "signature check failed for " + p.string() + ": " + std::string(m);
  };
  // Two rows pin the order of the checks. A signature by an unknown key gives unknown_key even
  // though its file is absent, so the key is matched before the file matters. Garbage with an
  // empty key list gives the decoding error, so decoding comes before the key match.
  const std::vector<Case> cases = {
      {"pre-hashed", file, good, keys, "verified", true},
      {"second key after one that does not decode", file, good, junk_then_ours, "verified", true},
      {"legacy", file, legacy, keys,
       sig_error(file,
                 "Legacy signatures are not supported by the streaming verifier; only "
                 "pre-hashed signatures can be checked"),
       true},
      {"flipped byte", tampered, good, keys,
       sig_error(tampered, "The signature verification failed"), false},
      {"edited trusted comment", file, edited, keys,
       sig_error(file, "The signature verification failed"), false},
      {"unknown key, missing file", dir_->path() / "absent.zip", by_other, keys, "unknown_key",
       false},
      {"undecodable, no keys",
       file,
       "garbage",
       {},
       sig_error(file, "cannot decode the signature: Invalid encoding in minisign data"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The result holds either an outcome or an error; both are flattened to text so that one
    // column of the table can state any of them.
    const auto got = verify_file_signature(c.path, c.signature, c.keys);
    std::string text;
    if (got) {
      text = *got == SignatureOutcome::verified ? "verified" : "unknown_key";
    } else {
      text = got.error().message();
    }
    EXPECT_EQ(text, c.expected);
    // minisign can't judge an absent file, and garbage is left out too, so minisign_ok goes unread
    // in those two rows. The check uses our public key whatever keys the row lists.
    if (std::filesystem::exists(c.path) && c.signature != "garbage") {
      EXPECT_EQ(minisign_accepts(*ours_, c.path, c.signature), c.minisign_ok);
    }
  }
}

// What the trust rules read of a package, as one row of a table.
struct Subject {
  std::string name;
  std::string source_url;
  bool builtin_source = false;
  std::optional<Publisher> publisher;
  std::optional<std::string> signature;
};

// Writes the subject as version JSON and parses it back, so the publisher and signature reach the
// trust rules through the same parser as a listing's text. An absent optional leaves its field out
// altogether instead of writing a null.
ResolvedPackage resolved(const Subject& s) {
  namespace json = orvane::platform::json;
  json::Value version = json::Value::object();
  if (s.publisher) {
    json::Value& publisher = version.set("publisher", json::Value::object());
    publisher.set("id", s.publisher->id);
    publisher.set("handle", s.publisher->handle);
    publisher.set("verified", s.publisher->verified);
  }
  if (s.signature) version.set("signature", *s.signature);
  ResolvedPackage p;
  p.name = s.name;
  p.listed = listed_version_from_text(json::to_compact(version));
  p.source = std::make_shared<IndexedSource>(IndexedSource{s.source_url, s.builtin_source});
  return p;
}

// The package built by resolved() carries no path to p.zip, so a tier here follows from the name,
// the source, the publisher and the signature text with its key, not from the file's bytes.
TEST_F(TrustTest, TiersAndApprovals) {
  const auto file = dir_->path() / "p.zip";
  t::write_file(file, "p");
  const auto ours_sig = sign(*ours_, file);
  const auto other_sig = sign(*other_, file);
  const auto legacy_sig = sign(*ours_, file, true);
  const std::string registry = "https://registry.test/kiv.json";
  const std::string repo = "https://repo.test/index.json";
  const Publisher verified{"pub-1", "acme", true};
  const Publisher unverified{"pub-2", "indie", false};
  // The first list holds publisher ids and the second repository URLs.
  const Approvals approvals{{"pub-2"}, {"https://approved.test/index.json"}};

  struct Case {
    const char* what;
    Subject subject;
    TrustTier tier;
    bool approved;
    const char* error;  // the NotApproved text, when not approved
  };
  // The first row has everything the official tier asks for: reserved name, built-in source,
  // verified publisher, signature by our key. The rows down to "no signature" take away one of
  // these at a time and fall to verified, which needs no entry in the approvals. Changing only the
  // source to a configured repository gives third_party, whatever else speaks for the package.
  const std::vector<Case> cases = {
      {"reserved, verified, our key",
       {"com.unity", registry, true, verified, ours_sig},
       TrustTier::official,
       true,
       nullptr},
      {"under a reserved namespace",
       {"com.unity.x", registry, true, verified, ours_sig},
       TrustTier::official,
       true,
       nullptr},
      {"continues a namespace without a dot",
       {"com.unityx", registry, true, verified, ours_sig},
       TrustTier::verified,
       true,
       nullptr},
      {"user namespace",
       {"com.orvane.user.x", registry, true, verified, ours_sig},
       TrustTier::verified,
       true,
       nullptr},
      {"another key",
       {"com.unity", registry, true, verified, other_sig},
       TrustTier::verified,
       true,
       nullptr},
      {"legacy signature by our key",
       {"com.unity", registry, true, verified, legacy_sig},
       TrustTier::verified,
       true,
       nullptr},
      {"undecodable signature",
       {"com.unity", registry, true, verified, std::string("junk")},
       TrustTier::verified,
       true,
       nullptr},
      {"no signature",
       {"com.unity", registry, true, verified, std::nullopt},
       TrustTier::verified,
       true,
       nullptr},
      {"unverified publisher, approved id",
       {"x.y", registry, true, unverified, std::nullopt},
       TrustTier::community,
       true,
       nullptr},
      {"unverified publisher, other id",
       {"x.z", registry, true, Publisher{"pub-3", "other", false}, std::nullopt},
       TrustTier::community,
       false,
       "x.z (community from other (pub-3)) is not yet approved. Packages run Editor code when "
       "Unity imports them. Approve its source, or pass --allow-unverified"},
      {"no publisher",
       {"x.n", registry, true, std::nullopt, std::nullopt},
       TrustTier::community,
       false,
       "x.n (community from ) is not yet approved. Packages run Editor code when Unity imports "
       "them. Approve its source, or pass --allow-unverified"},
      {"configured repository, all marks of trust",
       {"com.unity", repo, false, verified, ours_sig},
       TrustTier::third_party,
       false,
       "com.unity (third-party from https://repo.test/index.json) is not yet approved. Packages "
       "run Editor code when Unity imports them. Approve its source, or pass --allow-unverified"},
      {"approved repository",
       {"a.b", "https://approved.test/index.json", false, std::nullopt, std::nullopt},
       TrustTier::third_party,
       true,
       nullptr},
      {"approved repository but for a trailing slash",
       {"a.b", "https://approved.test/index.json/", false, std::nullopt, std::nullopt},
       TrustTier::third_party,
       true,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto package = resolved(c.subject);
    EXPECT_EQ(trust_tier(package, ours_->key), c.tier);
    EXPECT_EQ(is_approved(package, approvals, ours_->key), c.approved);
    const auto details = check_approval(package, approvals, ours_->key);
    // The assertion ends the test on a mismatch. Approved rows leave error null, which is fine
    // because it is read only when details are present.
    ASSERT_EQ(details.has_value(), !c.approved);
    if (details) {
      EXPECT_EQ(details->tier, c.tier);
      EXPECT_EQ(details->repository, c.subject.source_url);
      EXPECT_EQ(KivError::not_approved(*details).message(), c.error);
    }
  }
  // The built-in key of this build made none of these signatures.
  EXPECT_EQ(trust_tier(resolved({"com.unity", registry, true, verified, ours_sig})),
            TrustTier::verified);
}

// A namespace covers its own name and whatever follows it after a dot. The exemption starts below
// com.orvane.user: that name itself is reserved, while com.orvane.user.me is free.
TEST(ReservedNames, NamespacesAndTheUserExemption) {
  for (const auto* name : {"com.pellix", "com.orvane.tools", "com.basis.x", "org.basisvr.a",
                           "com.unity", "com.vrchat.sdk", "com.orvane.user"}) {
    EXPECT_TRUE(is_reserved_name(name)) << name;
  }
  // The comparison is by whole segments and by case: com.unityx has no dot after the namespace,
  // com.Unity differs in one letter, and org.basis and com are only the beginnings of reserved
  // names.
  for (const auto* name : {"com.unityx", "com.orvane.user.me", "com.Unity", "org.basis", "com"}) {
    EXPECT_FALSE(is_reserved_name(name)) << name;
  }
}

}  // namespace
}  // namespace kiv
