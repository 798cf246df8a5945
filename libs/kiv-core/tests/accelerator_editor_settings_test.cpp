// The cache-server lines of EditorSettings.asset: reading, linking and the exact restore, checked
// against whole files written byte for byte in a temporary project.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "kiv-core/accelerator/accelerator_release.hpp"
#include "kiv-core/accelerator/editor_settings.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kiv::accelerator;
using orvane::testing::read_file;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::write_file;

namespace {

// A Unity 2022 project's file, "\n" endings, as the editor writes it.
constexpr std::string_view kUnityFile =
    "%YAML 1.1\n"
    "%TAG !u! tag:unity3d.com,2011:\n"
    "--- !u!159 &1\n"
    "EditorSettings:\n"
    "  m_ObjectHideFlags: 0\n"
    "  serializedVersion: 11\n"
    "  m_SerializationMode: 2\n"
    "  m_CacheServerMode: 0\n"
    "  m_CacheServerEndpoint: \n"
    "  m_CacheServerNamespacePrefix: default\n"
    "  m_CacheServerEnableDownload: 1\n"
    "  m_CacheServerEnableUpload: 1\n"
    "  m_CacheServerEnableAuth: 0\n"
    "  m_CacheServerEnableTls: 0\n"
    "  m_CacheServerValidationMode: 2\n"
    "  m_CacheServerDownloadBatchSize: 128\n"
    "  m_CacheServerImportResultCachingEnabled: 0\n";

// The same file after linking to 127.0.0.1:10080 with the prefix "team", results cached.
constexpr std::string_view kLinkedFile =
    "%YAML 1.1\n"
    "%TAG !u! tag:unity3d.com,2011:\n"
    "--- !u!159 &1\n"
    "EditorSettings:\n"
    "  m_ObjectHideFlags: 0\n"
    "  serializedVersion: 11\n"
    "  m_SerializationMode: 2\n"
    "  m_CacheServerMode: 1\n"
    "  m_CacheServerEndpoint: 127.0.0.1:10080\n"
    "  m_CacheServerNamespacePrefix: team\n"
    "  m_CacheServerEnableDownload: 1\n"
    "  m_CacheServerEnableUpload: 1\n"
    "  m_CacheServerEnableAuth: 0\n"
    "  m_CacheServerEnableTls: 0\n"
    "  m_CacheServerValidationMode: 2\n"
    "  m_CacheServerDownloadBatchSize: 128\n"
    "  m_CacheServerImportResultCachingEnabled: 1\n";

// Puts a carriage return before each "\n", so "a\n" becomes "a\r\n". The input has to hold bare
// "\n" endings only: text that is already CRLF would come out with "\r\r\n".
std::string crlf(std::string_view lf) {
  std::string out;
  for (const char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A temporary project folder that lives as long as the object. The settings path comes from
// editor_settings_path, the library's own function, so tests and library agree on where the file
// lies.
class Project {
 public:
  explicit Project(std::string_view bytes) { write_file(file(), bytes); }
  // Leaves the project without a settings file, for the tests of a missing file and of a folder
  // standing in its place.
  Project() = default;
  const fs::path& root() const { return dir_.path(); }
  fs::path file() const { return editor_settings_path(root()); }
  // The raw file content, so that comparisons also see line endings, trailing blanks and a byte
  // order mark.
  std::string bytes() const { return read_file(file()); }

 private:
  TempDir dir_;
};

// Links the project and expects that something had to be written. An error or a SettingsUnchanged
// result is recorded as a test failure and gives back an empty SettingsChanged. The checks are
// EXPECT and not ASSERT because an ASSERT cannot be used in a function that returns a value.
SettingsChanged link(const Project& p, std::string_view endpoint = "127.0.0.1:10080",
                     std::string_view prefix = "team", bool results = true) {
  auto r = link_project_settings(p.root(), endpoint, prefix, results);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  EXPECT_TRUE(r && std::holds_alternative<SettingsChanged>(*r));
  return r && std::holds_alternative<SettingsChanged>(*r) ? std::get<SettingsChanged>(*r)
                                                          : SettingsChanged{};
}

}  // namespace

TEST(AcceleratorRelease, PinnedRecordAndDownloadCheck) {
  const auto r = accelerator_release();
  EXPECT_EQ(r.version, "1.5.137");
  EXPECT_EQ(r.date, "2026-03-10");
  EXPECT_EQ(r.file_name, "unity-accelerator-v1.5.137+g4eddaf6a-linux-x64-installer.run");
  // Only the end of the address is compared. The host is taken from the record further down and
  // not written out here.
  EXPECT_TRUE(r.url.ends_with(
      "/v1.5.137+g4eddaf6a/linux/unity-accelerator-v1.5.137+g4eddaf6a-linux-x64-installer.run"));
  const std::string json = release_json(r);
  const char* keys[] = {"\"version\"",       "\"date\"",    "\"url\"",      "\"fileName\"",
                        "\"downloadsPage\"", "\"docsUrl\"", "\"termsUrl\"", "\"teamsTermsUrl\""};
  // Each search starts where the previous key was found, so the loop checks the order of the keys
  // as well as their presence. The quotes belong to the search text, which keeps "url" from
  // matching inside "docsUrl".
  std::size_t at = 0;
  for (const char* k : keys) {
    const auto found = json.find(k, at);
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }

  const std::string host = r.url.substr(8, r.url.find('/', 8) - 8);
  std::string upper = host;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An address is official when its scheme is https and its whole host equals the pinned one, in
  // upper or lower case. Port, path and query play no part. The host as the beginning of a longer
  // name, as a path segment or below a further subdomain does not count, nor does an empty host.
  const struct {
    std::string url;
    bool official;
  } cases[] = {
      {r.url, true},
      {"https://" + upper + "/x.run", true},
      {"https://" + host + ":8443/other?q=1", true},
      {"http://" + host + "/x.run", false},
      {"https://" + host + ".example.com/x.run", false},
      {"https://evil.example/" + host, false},
      {"https://mirror." + host + "/x.run", false},
      {"not a url", false},
      {"", false},
      {"https:///x.run", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_official_download_url(c.url), c.official) << c.url;

  // The name is what follows the last slash. An address that ends in a slash has none, so the
  // fixed fallback name is used.
  EXPECT_EQ(installer_file_name("https://h/a/b.run"), "b.run");
  EXPECT_EQ(installer_file_name("https://h/a/"), "unity-accelerator-installer");
}

// Points KIV_HOME at a temporary folder while the paths are computed. The variable guard is
// declared after the folder and so is destroyed before it.
TEST(AcceleratorRelease, InstallerLivesInKivCache) {
  TempDir home;
  ScopedEnv kiv("KIV_HOME", home.path().c_str());
  EXPECT_EQ(accelerator_cache_dir().value(), home.path() / "cache" / "accelerator");
  EXPECT_EQ(installer_path().value(),
            home.path() / "cache" / "accelerator" / accelerator_release().file_name);
}

TEST(EditorSettings, FindsValuesByWholeKey) {
  // A key matches with or without indentation, but its colon must be followed by a blank or the
  // end of the line, so a tab or a longer key name is no match. One surrounding pair of quotes and
  // a final "\r" are removed, while a lone quote stays part of the value. A key with nothing after
  // it gives an empty string, an absent key gives nullopt, and the first of two equal keys wins.
  const struct {
    std::string text;
    std::optional<std::string> value;
  } cases[] = {
      {"  m_CacheServerEndpoint: a:1\n", "a:1"},
      {"m_CacheServerEndpoint: 'a:1'\n", "a:1"},
      {"m_CacheServerEndpoint: \"a:1\"\r\n", "a:1"},
      {"m_CacheServerEndpoint: '\n", "'"},
      {"m_CacheServerEndpoint:\n", ""},
      {"m_CacheServerEndpoint:\ta:1\n", std::nullopt},
      {"m_CacheServerEndpointX: a:1\n", std::nullopt},
      {"x: 1\nm_CacheServerEndpoint: first\nm_CacheServerEndpoint: second\n", "first"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_setting_value(c.text, "m_CacheServerEndpoint"), c.value) << c.text;
  }
}

TEST(EditorSettings, ParsesModeAndFlag) {
  // A mode that is not wholly a number in range reads as 0, as does a missing one: "1a" does not
  // become 1, and 4294967296 is 2^32, one more than 32 bits can hold. A leading plus is accepted.
  const struct {
    std::string_view mode_line;
    std::uint32_t mode;
  } modes[] = {{"m_CacheServerMode: 2", 2},          {"m_CacheServerMode: ", 0},
               {"m_CacheServerMode: 1a", 0},         {"m_CacheServerMode: +1", 1},
               {"m_CacheServerMode: 4294967296", 0}, {"m_CacheServerModeX: 1", 0}};
  for (const auto& m : modes) {
    EXPECT_EQ(parse_cache_settings(std::string(m.mode_line) + "\n").mode, m.mode) << m.mode_line;
  }
  const auto s = parse_cache_settings(kUnityFile);
  // The fields are endpoint, namespace prefix, mode and result caching, in that order.
  EXPECT_EQ(s, (EditorCacheSettings{"", "default", 0, false}));
  // A missing line stays distinct from a 0: it gives nullopt and not false, as older files may
  // lack the key.
  EXPECT_EQ(parse_cache_settings("m_CacheServerMode: 1\n").import_result_caching, std::nullopt);
  EXPECT_EQ(
      parse_cache_settings("m_CacheServerImportResultCachingEnabled:  1 \n").import_result_caching,
      true);
}

TEST(EditorSettings, LinkRewritesOnlyTheValuesAndRestoreGivesBackTheFile) {
  Project p(kUnityFile);
  const auto changed = link(p);
  EXPECT_EQ(p.bytes(), kLinkedFile);
  ASSERT_TRUE(changed.previous.has_value());
  // In order: mode, endpoint, prefix, result caching, download, upload, TLS. These are the values
  // from before the link, and restoring needs nothing else to give the file back byte for byte.
  EXPECT_EQ(*changed.previous, (PreviousSettings{0, "", "default", false, true, true, false}));

  EXPECT_TRUE(restore_project_settings(p.root(), changed.previous).value());
  EXPECT_EQ(p.bytes(), kUnityFile);
}

// A project with its own cache server over TLS, download and upload off: linking sets the
// switches to 1, 1 and 0, and unlinking gives the project its own back.
TEST(EditorSettings, RestoreGivesBackTheProjectsOwnSwitches) {
  // Each replacement has the length of the text it looks for, such as 7 for "Mode: 0". That text
  // first occurs in m_CacheServerMode, since the serialization mode above it is 2.
  std::string own(kUnityFile);
  own.replace(own.find("Mode: 0"), 7, "Mode: 2");
  own.replace(own.find("Endpoint: "), 10, "Endpoint: tls.cache:443");
  own.replace(own.find("EnableDownload: 1"), 17, "EnableDownload: 0");
  own.replace(own.find("EnableUpload: 1"), 15, "EnableUpload: 0");
  own.replace(own.find("EnableTls: 0"), 12, "EnableTls: 1");
  Project p(own);
  const auto changed = link(p);
  // The result is the same as from the untouched file, so what the project had before now exists
  // only in the returned record.
  EXPECT_EQ(p.bytes(), kLinkedFile);
  EXPECT_EQ(*changed.previous,
            (PreviousSettings{2, "tls.cache:443", "default", false, false, false, true}));
  EXPECT_TRUE(restore_project_settings(p.root(), changed.previous).value());
  EXPECT_EQ(p.bytes(), own);
  // A record kept before the switches were: they stay as the link left them.
  link(p);
  // The last three fields are empty, which tells the restore to leave those lines alone. Download
  // and upload therefore stay at the link's 1 and TLS at its 0, although the project began with
  // the opposite.
  EXPECT_TRUE(
      restore_project_settings(p.root(), PreviousSettings{2, "tls.cache:443", "default", false, {}, {}, {}})
          .value());
  EXPECT_NE(p.bytes().find("EnableDownload: 1\n  m_CacheServerEnableUpload: 1\n"),
            std::string::npos);
  EXPECT_NE(p.bytes().find("EnableTls: 0\n"), std::string::npos);
}

// The ending style is chosen for the whole file: a single CRLF, as in the mixed case, turns all
// lines to CRLF on the rewrite. A missing final newline stays missing, and empty lines at the end
// are neither dropped nor added to.
TEST(EditorSettings, LineEndingsAndFinalNewline) {
  const std::string lf(kUnityFile);
  const std::string linked_lf(kLinkedFile);
  std::string mixed = lf;
  mixed.replace(mixed.find("EditorSettings:\n"), 16, "EditorSettings:\r\n");
  std::string no_final = lf.substr(0, lf.size() - 1);
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"lf", lf, linked_lf},
      {"crlf", crlf(lf), crlf(linked_lf)},
      {"mixed becomes crlf", mixed, crlf(linked_lf)},
      {"no final newline", no_final, linked_lf.substr(0, linked_lf.size() - 1)},
      {"empty lines at the end", lf + "\n\n", linked_lf + "\n\n"},
      {"crlf empty lines at the end", crlf(lf + "\n"), crlf(linked_lf + "\n")},
  };
  for (const auto& c : cases) {
    Project p(c.before);
    const auto changed = link(p);
    EXPECT_EQ(p.bytes(), c.after) << c.name;
    EXPECT_TRUE(restore_project_settings(p.root(), changed.previous).value()) << c.name;
    // Everything comes back but the one line ending of a mixed file.
    EXPECT_EQ(p.bytes(), c.before == mixed ? crlf(lf) : c.before) << c.name;
  }
}

// The three bytes before the first line do not disturb reading, but the rewritten file begins
// directly with "%YAML". The mark is not part of the previous settings, so a later restore does
// not bring it back.
TEST(EditorSettings, ByteOrderMarkIsReadAndDroppedOnRewrite) {
  Project p("\xEF\xBB\xBF" + std::string(kUnityFile));
  EXPECT_EQ(read_project_cache_settings(p.root()).value()->namespace_prefix, "default");
  link(p);
  EXPECT_EQ(p.bytes(), kLinkedFile);
}

TEST(EditorSettings, QuotedIndentedAndLookalikeLines) {
  // Differs from the editor's usual layout in deeper indentation, both kinds of quotes, a
  // lookalike key, a tab after a colon and no final newline. Linking must keep all of it except
  // the quotes around values it replaces.
  constexpr std::string_view before =
      "EditorSettings:\n"
      "    m_CacheServerModeX: 7\n"
      "    m_CacheServerMode: 0\n"
      "    m_CacheServerEndpoint: 'old.host:9000'\n"
      "    m_CacheServerNamespacePrefix: \"mine\"\n"
      "  m_CacheServerEnableDownload:\t0\n"
      "  m_CacheServerEnableUpload: 0\n"
      "  m_CacheServerImportResultCachingEnabled: 1";
  constexpr std::string_view after =
      "EditorSettings:\n"
      "    m_CacheServerModeX: 7\n"
      "    m_CacheServerMode: 1\n"
      "    m_CacheServerEndpoint: 127.0.0.1:10080\n"
      "    m_CacheServerNamespacePrefix: team\n"
      "  m_CacheServerEnableDownload:\t0\n"
      "  m_CacheServerEnableUpload: 1\n"
      "  m_CacheServerImportResultCachingEnabled: 0";
  Project p(before);
  // The blanks around the endpoint are trimmed before it is written. The last argument is false,
  // so the caching line goes from 1 to 0.
  const auto changed = link(p, " 127.0.0.1:10080 ", "team", false);
  // The tab line is not a match, and no line is added for the missing Tls key.
  EXPECT_EQ(p.bytes(), after);
  // Download is nullopt because its tab line does not match, and TLS because its line is absent.
  // Neither is invented as false, so the restore has nothing to write for them.
  EXPECT_EQ(*changed.previous, (PreviousSettings{0, "old.host:9000", "mine", true, std::nullopt,
                                                 false, std::nullopt}));
  EXPECT_TRUE(restore_project_settings(p.root(), changed.previous).value());
  // The values come back unquoted: Unity reads them the same.
  EXPECT_EQ(p.bytes(),
            "EditorSettings:\n"
            "    m_CacheServerModeX: 7\n"
            "    m_CacheServerMode: 0\n"
            "    m_CacheServerEndpoint: old.host:9000\n"
            "    m_CacheServerNamespacePrefix: mine\n"
            "  m_CacheServerEnableDownload:\t0\n"
            "  m_CacheServerEnableUpload: 0\n"
            "  m_CacheServerImportResultCachingEnabled: 1");
}

TEST(EditorSettings, ValuesYamlWouldMisreadAreQuoted) {
  // A colon inside a value needs no quotes unless a blank follows it, so host:port stays plain,
  // and an empty value stays empty. An opening bracket or "&" at the start, a " #" or a ": " would
  // change the meaning in YAML, so those values get single quotes, with an inner quote doubled.
  EXPECT_EQ(settings_scalar("127.0.0.1:10080"), "127.0.0.1:10080");
  EXPECT_EQ(settings_scalar(""), "");
  EXPECT_EQ(settings_scalar("[::1]:10080"), "'[::1]:10080'");
  EXPECT_EQ(settings_scalar("&anchor"), "'&anchor'");
  EXPECT_EQ(settings_scalar("a #b"), "'a #b'");
  EXPECT_EQ(settings_scalar("it's: x"), "'it''s: x'");

  Project p(kUnityFile);
  const auto changed = link(p, "[::1]:10080", "team");
  EXPECT_NE(p.bytes().find("  m_CacheServerEndpoint: '[::1]:10080'\n"), std::string::npos);
  // Reading removes the quotes again. The second link compares such unquoted values, otherwise a
  // quoted endpoint would look different each time and be rewritten.
  EXPECT_EQ(read_project_cache_settings(p.root()).value()->endpoint, "[::1]:10080");
  // Linked again to the same values: nothing to write.
  EXPECT_TRUE(std::holds_alternative<SettingsUnchanged>(
      link_project_settings(p.root(), "[::1]:10080", "team", true).value()));
  EXPECT_TRUE(restore_project_settings(p.root(), changed.previous).value());
  EXPECT_EQ(p.bytes(), kUnityFile);
}

TEST(EditorSettings, AlreadyLinkedIsUnchangedAndNotWritten) {
  Project p(kLinkedFile);
  // The inode and both parts of the modification time are kept from before the second link. Equal
  // bytes alone would not show whether the file had been written again.
  struct stat before {};
  ASSERT_EQ(::stat(p.file().c_str(), &before), 0);
  const auto ino = before.st_ino;
  auto r = link_project_settings(p.root(), "127.0.0.1:10080", "team", true);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(std::holds_alternative<SettingsUnchanged>(*r));
  struct stat after {};
  ASSERT_EQ(::stat(p.file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, ino);  // an atomic rewrite would have replaced the inode
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Host names ignore case, so CACHE.local:10080 already counts as the endpoint being linked. The
// differing prefix still forces a rewrite, but no previous settings are returned: otherwise an
// unlink would restore the very server it is meant to leave.
TEST(EditorSettings, PointingElsewhereInOtherCaseKeepsNoPrevious) {
  std::string text(kLinkedFile);
  text.replace(text.find("127.0.0.1:10080"), 15, "CACHE.local:10080");
  text.replace(text.find("team"), 4, "other");
  Project p(text);
  const auto changed = link(p, "cache.local:10080", "team");
  EXPECT_FALSE(changed.previous.has_value());
}

TEST(EditorSettings, RestoreWithoutPreviousGivesUnityDefaults) {
  Project p(kLinkedFile);
  // With no record, mode becomes 0, the endpoint empty and the prefix "default". Download, upload
  // and TLS already hold their default values in the linked file.
  EXPECT_TRUE(restore_project_settings(p.root(), std::nullopt).value());
  std::string expected(kUnityFile);
  // The import-result-caching line is left as the link wrote it.
  expected.replace(expected.find("CachingEnabled: 0"), 17, "CachingEnabled: 1");
  EXPECT_EQ(p.bytes(), expected);
  // The blank after the colon has to survive an empty value, as the editor writes the line that
  // way.
  EXPECT_NE(p.bytes().find("  m_CacheServerEndpoint: \n"), std::string::npos);
  // False means success with nothing left to change; it is not an error.
  EXPECT_FALSE(restore_project_settings(p.root(), std::nullopt).value());
}

TEST(EditorSettings, MissingFileNoModeAndUnreadable) {
  Project none;
  // A missing file is an ordinary answer when reading, a success that holds nullopt. Linking needs
  // a file to rewrite, so there the same state is an error that names the project.
  EXPECT_EQ(read_project_cache_settings(none.root()).value(), std::nullopt);
  auto missing = link_project_settings(none.root(), "h:1", "p", true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            none.root().string() + " has no ProjectSettings/EditorSettings.asset");

  // Without an m_CacheServerMode line the file counts as having no cache settings at all. Reading
  // gives nullopt, and the restore fails without adding lines or touching the file.
  Project old("EditorSettings:\n  m_SerializationMode: 2\n");
  EXPECT_EQ(read_project_cache_settings(old.root()).value(), std::nullopt);
  auto restore = restore_project_settings(old.root(), std::nullopt);
  ASSERT_FALSE(restore.has_value());
  EXPECT_EQ(restore.error().message(),
            old.root().string() + " uses a Unity version without Accelerator settings");
  EXPECT_EQ(old.bytes(), "EditorSettings:\n  m_SerializationMode: 2\n");

  // The bytes FF and FE cannot occur in UTF-8. The text is refused as an Io error that begins with
  // the file's path, even though the mode line before them is readable.
  Project bad("m_CacheServerMode: 0\n\xff\xfe\n");
  auto invalid = read_editor_settings_text(bad.root());
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().is<kiv::KivError::Io>());
  EXPECT_TRUE(invalid.error().message().starts_with(bad.file().string() + ": "));

  Project folder;
  // Creates a folder at the path of the settings file. It exists but cannot be read as a file,
  // which must be an error and not pass for a missing file.
  fs::create_directories(folder.file());
  auto dir = read_editor_settings_text(folder.root());
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().is<kiv::KivError::Io>());
}
