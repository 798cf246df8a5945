// Templates: the definition format, the store, chains, projects from templates and template
// packages, against the fake package repository and zip's own tools.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "fakes/fake_kiv_registry.hpp"
#include "kiv-core/archive/packing.hpp"
#include "kiv-core/json/document.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/template/create_project.hpp"
#include "kiv-core/template/template_chain.hpp"
#include "kiv-core/template/template_package.hpp"
#include "kiv-core/template/template_store.hpp"
#include "platform/hash/sha256.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kiv {
namespace {

namespace t = orvane::testing;
namespace fs = std::filesystem;

// PATH is set to the system folders, so a script finds its tools there and nowhere else. A failing
// script is reported with its stderr, and the test goes on with whatever was printed.
std::string run_sh(const std::string& script) {
  const auto r = t::run_process({"/bin/sh", "-c", script}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(r.exit_code, 0) << script << "\n" << r.err;
  return r.out;
}

// Single quotes keep the shell from splitting or expanding the path, provided the path itself has
// no single quote.
std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// Goes through the real reader and writer, so the definition lands in
// `<templates>/<id>/template.kivtemplate`. A failed ASSERT here leaves only this helper; the
// calling test carries on with the failure recorded.
void save(const fs::path& templates, std::string_view text) {
  auto d = read_template_definition(text);
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_TRUE(save_template_definition(templates, *d));
}

// The golden text shows the writer's order: known members first in a fixed order, then unknown
// ones as they came in (zeta before alpha), with the keys of nested objects sorted. A leading
// byte-order mark is accepted and not written back.
TEST(TemplateDefinition, RoundTripsToGoldenBytesAndChecksItsHead) {
  const std::string in =
      "\xEF\xBB\xBF{\"zeta\": {\"b\": 1, \"a\": [true]}, \"base\": \"com.pellix.template.avatar\", "
      "\"id\": \"com.me.t\", \"kivTemplate\": 1, \"alpha\": null}";
  auto d = read_template_definition(in);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(to_json_text(*d),
            "{\n  \"kivTemplate\": 1,\n  \"id\": \"com.me.t\",\n  \"base\": "
            "\"com.pellix.template.avatar\",\n  \"zeta\": {\n    \"a\": [\n      true\n    ],\n    "
            "\"b\": 1\n  },\n  \"alpha\": null\n}\n");
  // The format version is judged before the id: the first row also has a bad id, yet its message
  // is about the version.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"kivTemplate": 2, "id": "Bad", "base": "x"})",
       "Bad: kivTemplate 2 is not supported (this kiv reads 1)"},
      {R"({"kivTemplate": 1, "id": "Com.me.t", "base": "x"})",
       "`Com.me.t` is not a valid template id (reverse-DNS)"},
      {R"({"kivTemplate": 1, "id": "single", "base": "x"})",
       "`single` is not a valid template id (reverse-DNS)"},
  };
  for (const auto& [text, message] : refused) {
    auto r = read_template_definition(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message);
  }
  auto missing = read_template_definition(R"({"kivTemplate": 1, "id": "a.b.c"})");
  ASSERT_FALSE(missing);
  // Only the start of the message is fixed here, so what follows the field name may change freely.
  EXPECT_TRUE(missing.error().message().starts_with("template.kivtemplate: missing field `base`"))
      << missing.error().message();
  // The reader accepts a base of any shape; a bad one is refused later, when the chain is
  // resolved.
  EXPECT_TRUE(read_template_definition(R"({"kivTemplate": 1, "id": "a.b.c", "base": "x"})"));
}

// A definition handed over as a value is read for its members alone: the format version and the
// id are for its receiver to judge, but types, required members and repeats are the reader's.
TEST(TemplateDefinition, ValuesAreReadForTheirMembersAlone) {
  // The text has to parse as a document first, repeated members included, so a refusal in the rows
  // below comes from the definition reader.
  const auto value = [](std::string_view text) {
    return read_template_definition_value(parse_document(text).value());
  };
  auto loose = value(
      R"({"kivTemplate": 2, "id": "Not Dns", "base": "b", "displayName": null, "unity": null})");
  // Null counts as absent for the optional texts, and neither format version 2 nor the malformed
  // id is refused on this path.
  ASSERT_TRUE(loose) << loose.error().text();
  EXPECT_EQ(loose->kiv_template, 2u);
  EXPECT_FALSE(loose->display_name);
  EXPECT_FALSE(loose->unity);
  // The version must be a whole number of at most 32 bits: 1.0, -1 and 4294967296 (2^32) all fail.
  // A repeat is refused for unknown members as well, and null is no substitute for a required text
  // or for the unityPackages list.
  for (const auto* text : {R"({"kivTemplate": 1.0, "id": "a.b", "base": "b"})",
                           R"({"kivTemplate": -1, "id": "a.b", "base": "b"})",
                           R"({"kivTemplate": 4294967296, "id": "a.b", "base": "b"})",
                           R"({"kivTemplate": 1, "id": "a.b", "base": "b", "base": "c"})",
                           R"({"kivTemplate": 1, "id": "a.b", "base": "b", "x": 1, "x": 1})",
                           R"({"kivTemplate": 1, "id": "a.b", "base": null})",
                           R"({"kivTemplate": 1, "id": "a.b", "base": "b", "kivDependencies": {"n": 1}})",
                           R"({"kivTemplate": 1, "id": "a.b", "base": "b", "unityPackages": null})"}) {
    EXPECT_FALSE(value(text)) << text;
  }
}

TEST(TemplateStore, SourcesChainsAndUnityPackages) {
  t::TempDir dir;
  const auto templates = dir / "templates";
  save(templates, R"({"kivTemplate": 1, "id": "com.t.local", "base": "com.t.pkg"})");
  // The content is no real zip: the source is told by its file name, and the extension may be in
  // capitals.
  t::write_file(dir / "x.ZIP", "zip");
  t::write_file(dir / "mine.kivtemplate", "{}");
  // A folder without a definition is not a template, so its name has to fall through to a package.
  fs::create_directories(templates / "com.t.empty");
  struct Case {
    std::string argument;
    TemplateBase expected;
  };
  // A .kivtemplate file stands for the folder it lies in. An argument with @ is split at the first
  // one, so `a@b@c` asks for version `b@c` of a, and it means a package even when a local template
  // has that name. `com.t.x@` keeps a blank version, which differs from giving none.
  const std::vector<Case> cases = {
      {(dir / "x.ZIP").string(), Archive{dir / "x.ZIP"}},
      {(dir / "mine.kivtemplate").string(), LocalTemplate{dir.path()}},
      {(templates / "com.t.local").string(), LocalTemplate{templates / "com.t.local"}},
      {"com.t.local", LocalTemplate{templates / "com.t.local"}},
      {"com.t.empty", Package{"com.t.empty", std::nullopt}},
      {"com.t.local@1.2.0", Package{"com.t.local", "1.2.0"}},
      {"com.t.x@", Package{"com.t.x", ""}},
      {"a@b@c", Package{"a", "b@c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const auto got = parse_template_source(c.argument, templates);
    // Checking the alternative first means the std::get calls below cannot throw.
    ASSERT_EQ(got.index(), c.expected.index());
    if (const auto* l = std::get_if<LocalTemplate>(&got)) {
      EXPECT_EQ(l->folder, std::get<LocalTemplate>(c.expected).folder);
    } else if (const auto* p = std::get_if<Package>(&got)) {
      EXPECT_EQ(p->name, std::get<Package>(c.expected).name);
      EXPECT_EQ(p->version, std::get<Package>(c.expected).version);
    } else {
      EXPECT_EQ(std::get<Archive>(got).path, std::get<Archive>(c.expected).path);
    }
  }

  // A cycle, then eight links that resolve and nine that do not.
  save(templates, R"({"kivTemplate": 1, "id": "com.c.a", "base": "com.c.b"})");
  save(templates, R"({"kivTemplate": 1, "id": "com.c.b", "base": "com.c.a"})");
  auto cycle = resolve_template_chain(LocalTemplate{templates / "com.c.a"}, templates);
  ASSERT_FALSE(cycle);
  // The message names the template that closes the cycle twice, at the start and at the end.
  EXPECT_EQ(cycle.error().message(), "template base cycle: com.c.a -> com.c.b -> com.c.a");
  // Builds t1 -> t2 -> ... -> t9 -> com.n.pkg, so the choice of starting template sets the length
  // of the chain.
  for (int i = 1; i <= 9; ++i) {
    save(templates,
         fmt::format(R"({{"kivTemplate": 1, "id": "com.n.t{}", "base": "{}"}})", i,
                     i == 9 ? std::string("com.n.pkg") : fmt::format("com.n.t{}", i + 1)));
  }
  auto eight = resolve_template_chain(LocalTemplate{templates / "com.n.t2"}, templates);
  ASSERT_TRUE(eight) << eight.error().message();
  // The starting template counts as a link: t2 to t9 are eight, the most allowed, and starting at
  // t1 makes nine.
  EXPECT_EQ(eight->links.size(), 8u);
  EXPECT_EQ(std::get<Package>(eight->end).name, "com.n.pkg");
  auto nine = resolve_template_chain(LocalTemplate{templates / "com.n.t1"}, templates);
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().message(), "template com.n.t1 has more than 8 base links");
  // Saving works because the base is not judged on reading; resolving the chain is what refuses
  // it.
  save(templates, R"({"kivTemplate": 1, "id": "com.b.bad", "base": ".hidden"})");
  auto bad = resolve_template_chain(LocalTemplate{templates / "com.b.bad"}, templates);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "com.b.bad: base `.hidden` is not a template id or package name");

  // unityPackages stay inside the template folder.
  TemplateDefinition d;
  d.id = "com.u.t";
  // Covers a step to the parent, a drive letter and both kinds of leading slash. The Windows forms
  // have to be refused on other systems too, since templates move between machines.
  for (const auto* e : {"../x.unitypackage", "C:x", "/abs", "\\abs"}) {
    d.unity_packages = {e};
    auto r = resolve_unity_packages(d, dir / "t");
    ASSERT_FALSE(r) << e;
    EXPECT_EQ(r.error().message(),
              fmt::format("com.u.t: unityPackages entry `{}` leaves the template folder", e));
  }
  // A backslash is taken as a separator, so the entry becomes Sub/a.unitypackage. The folder t is
  // never created here, which shows that paths are worked out without looking for the files.
  d.unity_packages = {"Sub\\a.unitypackage"};
  EXPECT_EQ(resolve_unity_packages(d, dir / "t").value(),
            std::vector<fs::path>{dir / "t" / "Sub" / "a.unitypackage"});
  // A store that does not exist yet lists as empty and is no error.
  EXPECT_EQ(list_template_folders(dir / "nowhere").size(), 0u);

  // A bare project gives empty requests and repositories and no unity; a bad id reads nothing.
  fs::create_directories(dir / "bare" / "Assets");
  auto from =
      template_from_project("com.f.t", "com.pellix.template.avatar", UnityProject{dir / "bare"});
  ASSERT_TRUE(from) << from.error().message();
  EXPECT_TRUE(from->kiv_dependencies.empty());
  EXPECT_TRUE(from->repositories.empty());
  EXPECT_FALSE(from->unity);
  ASSERT_TRUE(from->updated_at);
  EXPECT_EQ(from->updated_at->size(), 20u);
  auto bad_id = template_from_project("Bad", "x", std::nullopt);
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().message(), "`Bad` is not a valid template id (reverse-DNS)");
}

// Exports are zips with the definition at their root, bounded when written into the template's
// own folder; a failing import keeps the template it would have replaced.
TEST(TemplateStore, ExportAndImport) {
  t::TempDir dir;
  const auto templates = dir / "templates";
  save(
      templates,
      R"({"kivTemplate": 1, "id": "com.e.t", "base": "com.e.pkg", "unityPackages": ["Kit/a.unitypackage"]})");
  t::write_file(templates / "com.e.t" / "Kit" / "a.unitypackage", std::string(50'000, 'k'));
  const auto folder = templates / "com.e.t";
  std::vector<std::uintmax_t> sizes;
  // The second round runs with the first zip already lying in the exported folder. Equal sizes
  // show that it was replaced and not packed into itself.
  for (int i = 0; i < 2; ++i) {
    auto zip = export_template(folder, folder);
    ASSERT_TRUE(zip) << zip.error().message();
    EXPECT_EQ(zip->filename(), "com.e.t.zip");
    sizes.push_back(fs::file_size(*zip));
  }
  EXPECT_EQ(sizes[0], sizes[1]);
  EXPECT_EQ(run_sh("unzip -Z1 " + quoted(folder / "com.e.t.zip")),
            "Kit/a.unitypackage\ntemplate.kivtemplate\n");
  // The listing also shows that no partly written file stays beside the zip.
  EXPECT_EQ(run_sh("ls -A " + quoted(folder)), "Kit\ncom.e.t.zip\ntemplate.kivtemplate\n");

  // Import into a fresh store, then over it with a zip that cannot be extracted.
  auto imported = import_template(folder / "com.e.t.zip", dir / "store");
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(t::read_file(dir / "store" / "com.e.t" / "Kit" / "a.unitypackage"),
            std::string(50'000, 'k'));
  // The definition is copied from the store, so the zip is valid up to its second entry and has
  // the id of a template that is already there. That entry carries the Unix mode of a symbolic
  // link (0o120777 in the upper 16 bits), which makes extraction fail.
  run_sh("cd " + quoted(dir.path()) +
         " && /usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('bad.zip', 'w'); "
         "z.writestr('template.kivtemplate', open('store/com.e.t/template.kivtemplate').read()); "
         "i = zipfile.ZipInfo('link'); i.create_system = 3; i.external_attr = 0o120777 << 16; "
         "z.writestr(i, 'x')\"");
  auto failed = import_template(dir / "bad.zip", dir / "store");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(fs::exists(dir / "store" / "com.e.t" / "Kit" / "a.unitypackage"));
  // Only the old template is left, so the failed import cleaned up whatever it had unpacked in the
  // store.
  EXPECT_EQ(run_sh("ls -A " + quoted(dir / "store")), "com.e.t\n");
  // A lone definition that names files is refused.
  auto lone = import_template(folder / "template.kivtemplate", dir / "store");
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().message(), "com.e.t references files; import the exported zip instead");

  // Exports into a folder inside the template and back again never take in an earlier export:
  // not this template's zip or lone definition at any depth, nor another template's zip.
  fs::copy_file(folder / "com.e.t.zip", folder / "Kit" / "old-copy.zip");
  t::write_file(folder / "notes" / "com.e.t.kivtemplate", "{}");
  // The order matters: the second run finds the zip of the first in sub, and the third finds zips
  // in both places. The size has to stay that of the very first export.
  for (const auto& out : {folder / "sub", folder, folder / "sub"}) {
    SCOPED_TRACE(out.string());
    auto zip = export_template(folder, out);
    ASSERT_TRUE(zip) << zip.error().message();
    EXPECT_EQ(run_sh("unzip -Z1 " + quoted(*zip)), "Kit/a.unitypackage\ntemplate.kivtemplate\n");
    EXPECT_EQ(fs::file_size(*zip), sizes[0]);
  }
  // Importing the last export gives back exactly the two real files, without notes, sub or the old
  // copy.
  auto again = import_template(folder / "sub" / "com.e.t.zip", dir / "again");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(run_sh("cd " + quoted(dir / "again" / "com.e.t") + " && find . -type f | sort"),
            "./Kit/a.unitypackage\n./template.kivtemplate\n");

  // A definition larger than any needs, or one that inflates past its declared size, is
  // refused before it fills memory, and the template it would have replaced stays.
  t::TempDir corpus;
  // The script writes the zips into the corpus folder. It has to succeed, or the refusals below
  // could come from files that do not exist.
  ASSERT_EQ(t::run_process(
                {"/usr/bin/python3", KIV_TEST_TOOLS "/hostile_zips.py", corpus.path().string()}, {})
                .exit_code,
            0);
  // Pairs a zip with the end of its message; the start is the zip's path and the entry's name.
  for (const auto& [zip, why] : {std::pair{"template_huge.zip", "is larger than 4 MiB"},
                                 std::pair{"template_bomb.zip", "expands past its declared size"}}) {
    auto refused = import_template(corpus / zip, dir / "store");
    ASSERT_FALSE(refused) << zip;
    EXPECT_EQ(refused.error().message(),
              (corpus / zip).string() + ": template.kivtemplate " + why);
  }
  EXPECT_EQ(run_sh("ls -A " + quoted(dir / "store")), "com.e.t\n");

  // A lone definition over the same limit is refused by its size before it is read: a sparse
  // file of 64 GiB is answered at once. The store's own definitions are read the same way.
  const std::string small = R"({"kivTemplate": 1, "id": "com.big.t", "base": "com.e.pkg"})";
  // Blanks after the object are legal JSON, so the 5 MiB of padding leave size as the only reason
  // to refuse it.
  t::write_file(dir / "padded.kivtemplate", small + std::string(5 << 20, ' '));
  t::write_file(dir / "sparse.kivtemplate", small);
  // The shift is done in uintmax_t because 64 << 30 does not fit in an int.
  fs::resize_file(dir / "sparse.kivtemplate", std::uintmax_t{64} << 30);
  for (const auto& file : {dir / "padded.kivtemplate", dir / "sparse.kivtemplate"}) {
    auto refused = import_template(file, dir / "store");
    ASSERT_FALSE(refused) << file;
    EXPECT_EQ(refused.error().message(), file.string() + " is larger than 4 MiB");
  }
  EXPECT_EQ(run_sh("ls -A " + quoted(dir / "store")), "com.e.t\n");
  fs::create_directories(dir / "store" / "com.big.t");
  // The file is moved into place by hand because save would build a small definition from its
  // text, and the listing needs the oversized file itself.
  fs::rename(dir / "sparse.kivtemplate", dir / "store" / "com.big.t" / "template.kivtemplate");
  const auto listed = list_template_folders(dir / "store");
  // Entries come sorted by folder, com.big.t before com.e.t. A template that cannot be read is
  // listed with its error and does not hide the others.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].first, dir / "store" / "com.big.t");
  ASSERT_FALSE(listed[0].second);
  EXPECT_EQ(
      listed[0].second.error().message(),
      (dir / "store" / "com.big.t" / "template.kivtemplate").string() + " is larger than 4 MiB");
  EXPECT_TRUE(listed[1].second);
}

// A template package on the fake: a small Unity project whose package.json says it is a
// template, with its own lock, which creation never keeps.
struct TemplateHarness {
  // Members are built in the order written and destroyed in reverse: root has to come before fake,
  // which is given its path, and tmp before tmpdir, which points at it.
  t::TempDir home, root, tmp, work;
  std::unique_ptr<t::FakeKivRegistry> fake = std::make_unique<t::FakeKivRegistry>(root.path());
  t::ScopedEnv no_env{"KIV_REPO_HEADERS", nullptr};
  // Temporary files go to a folder of the harness's own, so a test can list it afterwards and see
  // that nothing was left behind.
  t::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  fs::path archive;
  // Copied while the fake is running, so context() still works after a test has reset the fake.
  std::string base_url = fake->base_url();

  // The kivType goes into both package.json and the repository listing, so the two agree. The
  // verified flag goes only into the listing, as part of the publisher.
  explicit TemplateHarness(std::string_view kiv_type = "template", bool verified = true) {
    const auto src = root / "src";
    t::write_file(
        src / "package.json",
        fmt::format(
            R"({{"name": "com.t.base", "version": "1.0.0", "kivType": "{}", "unity": "2022.3"}})",
            kiv_type));
    t::write_file(src / "package.json.meta", "guid: 0\n");
    t::write_file(src / "Assets" / "Scene.unity", "scene");
    t::write_file(src / "Assets" / "Scene.unity.meta", "guid: 1\n");
    t::write_file(src / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.5f1\n");
    t::write_file(
        src / "Packages" / "kiv-manifest.json",
        R"({"kiv": {"spec": 1}, "repositories": ["https://r1.test/index.json"], "dependencies": {"com.d.one": {"version": "^1.0.0"}, "com.d.two": {"version": "^2.0.0"}}, "locked": {"com.d.one": {"version": "1.0.0", "dependencies": {}}}})");
    // The filter accepts every file, so the package.json.meta, the scene and the inner manifest
    // all end up in the archive.
    archive = root / "com.t.base_1.0.0.zip";
    EXPECT_TRUE(write_package_zip(
        src, archive, [](auto) { return true; }, std::nullopt));
    // Hash and size are taken from the finished archive, so the listing describes exactly the
    // bytes the fake serves.
    const auto bytes = t::read_file(archive);
    t::write_file(
        root / "kiv.json",
        fmt::format(
            R"({{"name": "b", "packages": {{"com.t.base": {{"versions": {{"1.0.0": {{"name": "com.t.base", "version": "1.0.0", "kivType": "{}", "url": "{}", "zipSHA256": "{}", "size": {}, "publisher": {{"id": "p1", "handle": "acme", "verified": {}}}}}}}}}}}}})",
            kiv_type, fake->url("/com.t.base_1.0.0.zip"),
            orvane::platform::hash::to_hex(orvane::platform::hash::Sha256::hash(bytes)),
            bytes.size(), verified ? "true" : "false"));
  }
  // Each call builds a fresh context on the same home folder. The two-second limit keeps a test
  // from hanging when nothing answers a connection.
  KivContext context() {
    KivContext ctx = new_kiv_context(home.path(), {}, base_url);
    ctx.http.connect_timeout = std::chrono::milliseconds(2000);
    return ctx;
  }
  fs::path templates() const { return home / "templates"; }
};

// The chain is com.t.top -> com.t.mid -> the package com.t.base. The definitions overlap on
// purpose in a dependency, a repository and a .unitypackage name, to show which one wins.
TEST(CreateProject, TwoLocalTemplatesOverATemplatePackage) {
  TemplateHarness h;
  save(
      h.templates(),
      R"({"kivTemplate": 1, "id": "com.t.mid", "base": "com.t.base", "unity": "2022.3", "kivDependencies": {"com.d.two": "2.1.0", "com.d.mid": "*"}, "repositories": ["https://r1.test/index.json", "https://r2.test/index.json"], "unityPackages": ["a.unitypackage"]})");
  t::write_file(h.templates() / "com.t.mid" / "a.unitypackage", "mid");
  save(
      h.templates(),
      R"({"kivTemplate": 1, "id": "com.t.top", "base": "com.t.mid", "unity": "2022.3.9f1", "kivDependencies": {"com.d.two": "2.2.0"}, "repositories": ["https://r2.test/index.json"], "unityPackages": ["a.unitypackage"]})");
  t::write_file(h.templates() / "com.t.top" / "a.unitypackage", "top");
  const auto target = h.work / "Project";
  auto created = create_project_from_template(
      h.context(), LocalTemplate{h.templates() / "com.t.top"}, target, {});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->package_name, "com.t.base");
  // The chain holds only local templates, starting with the one asked for; the package at its end
  // is reported by package_name.
  EXPECT_EQ(created->chain, (std::vector<std::string>{"com.t.top", "com.t.mid"}));
  // Both templates queue a file of the same name, so the path is listed twice but there is one
  // file on disk, with the bytes of com.t.top.
  EXPECT_EQ(created->imports, (std::vector<fs::path>{target / "KivImport" / "a.unitypackage",
                                                     target / "KivImport" / "a.unitypackage"}));
  EXPECT_EQ(t::read_file(target / "KivImport" / "a.unitypackage"), "top");
  EXPECT_EQ(t::read_file(target / "Assets" / "Scene.unity"), "scene");
  // These two describe the package and not the project, so they are not carried over.
  EXPECT_FALSE(fs::exists(target / "package.json"));
  EXPECT_FALSE(fs::exists(target / "package.json.meta"));
  // com.d.two goes from ^2.0.0 in the package to 2.1.0 in com.t.mid and 2.2.0 in com.t.top; the
  // outermost wins but keeps its first position. Repositories are joined without repeats. jq
  // prints null for a member that is absent, as `locked` is here.
  EXPECT_EQ(
      run_sh("jq -c '{r: .repositories, d: .dependencies, l: .locked}' " +
             quoted(target / "Packages/kiv-manifest.json")),
      R"({"r":["https://r1.test/index.json","https://r2.test/index.json"],"d":{"com.d.one":{"version":"^1.0.0"},"com.d.two":{"version":"2.2.0"},"com.d.mid":{"version":"*"}},"l":null})"
      "\n");
  EXPECT_EQ(run_sh("ls -A " + quoted(h.tmp.path())), "");
}

TEST(CreateProject, RefusalsComeBeforeTheTargetExists) {
  {
    SCOPED_TRACE("unapproved");
    // The publisher is not verified, so creation needs approval, which default options do not
    // give.
    TemplateHarness h("template", false);
    auto r = create_project_from_template(h.context(), Package{"com.t.base", std::nullopt},
                                          h.work / "P", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "com.t.base (community from acme (p1)) is not yet approved. Packages run Editor code "
              "when Unity "
              "imports them. Approve its source, or pass --allow-unverified");
    EXPECT_FALSE(fs::exists(h.work / "P"));
    // Same package and same target as before: the refusal left no folder behind that could get in
    // the way. Approval turns the error into a warning.
    CreateOptions approve;
    approve.approve = true;
    auto ok = create_project_from_template(h.context(), Package{"com.t.base", std::nullopt},
                                           h.work / "P", approve);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->warnings,
              std::vector<std::string>{
                  "laying down community template com.t.base from acme (p1) without approval"});
  }
  {
    SCOPED_TRACE("not a template, from an archive with the fake stopped");
    TemplateHarness h("library");
    // With the fake gone, the refusal has to come from the archive's own package.json.
    h.fake.reset();
    auto r = create_project_from_template(h.context(), Archive{h.archive}, h.work / "P", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "com.t.base 1.0.0 is not a template package (kivType: template)");
    EXPECT_FALSE(fs::exists(h.work / "P"));
    EXPECT_EQ(run_sh("ls -A " + quoted(h.tmp.path())), "");
  }
  {
    SCOPED_TRACE("a derived template below its base fails; an archive base works offline");
    TemplateHarness h;
    // The template asks for 2021.3, while the package at the end of its chain is made for 2022.3.
    // A template may raise the Unity version of its base but not lower it.
    save(h.templates(),
         R"({"kivTemplate": 1, "id": "com.t.old", "base": "com.t.base", "unity": "2021.3"})");
    auto low = create_project_from_template(h.context(), LocalTemplate{h.templates() / "com.t.old"},
                                            h.work / "Q", {});
    ASSERT_FALSE(low);
    EXPECT_EQ(low.error().message(),
              "template com.t.old targets Unity 2021.3, below its base's 2022.3");
    // Stopped only now, because the local template above needed the repository to reach its base.
    h.fake.reset();
    auto ok = create_project_from_template(h.context(), Archive{h.archive}, h.work / "P", {});
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_FALSE(fs::exists(h.work / "Q"));
  }
}

// The definition's 2022.3.5f1 is split in two: `unity` holds 2022.3 and `unityRelease` holds 5f1.
TEST(TemplatePackage, BuildsASortedManifestWithMajorMinorUnity) {
  TemplateHarness h;
  save(h.templates(),
       R"({"kivTemplate": 1, "id": "com.t.pub", "base": "com.t.base", "unity": "2022.3.5f1"})");
  auto packed = build_template_package(h.context(), h.templates() / "com.t.pub", h.work / "out",
                                       "1.2.3", "Ann", "MIT");
  ASSERT_TRUE(packed) << packed.error().message();
  EXPECT_EQ(packed->path, h.work / "out" / "com.t.pub_1.2.3.zip");
  // The definition gives no display name or description, so both are made from the id.
  EXPECT_EQ(
      run_sh("unzip -p " + quoted(packed->path) + " package.json | jq -c ."),
      R"({"author":{"name":"Ann"},"description":"Project template com.t.pub","displayName":"com.t.pub","kivType":"template","license":"MIT","name":"com.t.pub","type":"template","unity":"2022.3","unityRelease":"5f1","version":"1.2.3"})"
      "\n");
  // keys_unsorted prints the keys in file order; plain `keys` would sort them itself and hide a
  // wrong order.
  EXPECT_EQ(
      run_sh("unzip -p " + quoted(packed->path) +
             " package.json | jq -r 'keys_unsorted | join(\" \")'"),
      "author description displayName kivType license name type unity unityRelease version\n");
  EXPECT_EQ(run_sh("ls -A " + quoted(h.tmp.path())), "");

  save(
      h.templates(),
      R"({"kivTemplate": 1, "id": "com.t.queued", "base": "com.t.base", "unityPackages": ["a.unitypackage"]})");
  // The queued file does exist, so the refusal is about its kind and not about a missing file.
  t::write_file(h.templates() / "com.t.queued" / "a.unitypackage", "a");
  auto queued = build_template_package(h.context(), h.templates() / "com.t.queued", h.work / "out2",
                                       "1.0.0", "Ann", "MIT");
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().message(),
            "com.t.queued queues .unitypackage files, which a package archive may not contain; "
            "publish it as a "
            "definition file instead");
  EXPECT_EQ(run_sh("ls -A " + quoted(h.tmp.path())), "");
  // The refusal comes before the output folder is made, so a failed build leaves no trace there.
  EXPECT_FALSE(fs::exists(h.work / "out2"));
}

}  // namespace
}  // namespace kiv
