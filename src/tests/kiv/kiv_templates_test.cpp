// Local templates through the real dispatcher: definitions saved, renamed, exported, deleted
// and imported in a temporary kiv home, with unzip and sha256sum as oracles, and the template
// packages of the fake repository (an official one signed by a minisign key of the test's own).
#include "kiv/templates_view.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/process.hpp"
#include "support/tree_hash.hpp"
#include "tests/kiv/kiv_fixture.hpp"

namespace fs = std::filesystem;
namespace json = orvane::platform::json;
using namespace orvane::testing;

namespace {

using KivTemplates = KivTest;

// Runs a program of /usr/bin (or one named by its path).
std::string sh(std::vector<std::string> argv) {
  // A bare name is taken from /usr/bin, while a name with a slash is used as it stands.
  if (argv[0].find('/') == std::string::npos) argv[0] = "/usr/bin/" + argv[0];
  // The C locale fixes the sort order of `ls`, so the tests can compare its listings as exact
  // text.
  const auto r = run_process(argv, {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}});
  // A failing program marks the test as failed but does not stop it; whatever it printed is still
  // returned.
  EXPECT_EQ(r.exit_code, 0) << argv.back() << "\n" << r.err;
  return r.out;
}

// A fatal check cannot be used in a function that returns a value, so bad text is recorded as a
// failure and a null value is handed back for the caller to go on with.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// The value's compact text with the members named `drop` left out at the top level.
std::string without(const json::Value& v, std::initializer_list<std::string_view> drop) {
  // Members are copied in the order they stand in, so the resulting text also checks that order. A
  // member of the same name deeper inside is kept.
  json::Value out = json::Value::object();
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (std::find(drop.begin(), drop.end(), v.key(i)) == drop.end()) out.set(v.key(i), v[i]);
  }
  return json::to_compact(out);
}

// Returns a reference into `v`, so `v` has to outlive it; a result taken from a temporary must be
// copied within the same statement. A missing member gives a shared null value instead of a
// dangling reference.
const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value null;
  const json::Value* m = v.find(key);
  return m != nullptr ? *m : null;
}

// Checks the shape only, as in 1999-01-01T00:00:00Z: 20 characters with the marks at 4, 10 and 19.
// The length is tested before the indexing, so a short string is refused without reading past its
// end.
bool is_utc_seconds(const json::Value& v) {
  const std::string& s = v.as_string();
  return v.is_string() && s.size() == 20 && s[4] == '-' && s[10] == 'T' && s[19] == 'Z';
}

}  // namespace

// The whole life of one template: every step gives back the definition it was given, but for
// the time of the save.
TEST_F(KivTemplates, SaveRenameExportDeleteAndImportGiveTheDefinitionBack) {
  const fs::path templates = kiv_home() / "templates";
  const std::string saved =
      ok("kiv_template_save",
         R"({"definition": {"zeta": {"b": 1, "a": [true]}, "unityPackages": ["Kit/a.unitypackage"],
          "kivDependencies": {"com.z.last": "^1.0.0", "com.a.first": ">=2.0.0"},
          "base": "com.pellix.template.avatar", "id": "com.me.kit", "kivTemplate": 2,
          "displayName": null, "description": "Mine", "alpha": 1,
          "updatedAt": "1999-01-01T00:00:00Z"}})");
  const json::Value row = parsed(saved);
  EXPECT_EQ(without(row, {"definition"}),
            fmt::format(R"({{"id":"com.me.kit","path":"{}","error":null}})",
                        (templates / "com.me.kit").string()));
  const json::Value& definition = member(row, "definition");
  ASSERT_TRUE(is_utc_seconds(member(definition, "updatedAt"))) << saved;
  // Written as 1, displayName left out, the argument's objects in name order.
  EXPECT_EQ(
      without(definition, {"updatedAt"}),
      R"({"kivTemplate":1,"id":"com.me.kit","description":"Mine","base":"com.pellix.template.avatar","kivDependencies":{"com.a.first":">=2.0.0","com.z.last":"^1.0.0"},"unityPackages":["Kit/a.unitypackage"],"alpha":1,"zeta":{"a":[true],"b":1}})");
  // The known members come first in a fixed order, then the unknown ones such as alpha and zeta,
  // which are kept and not dropped. The expected time is taken from the reply, so the file and the
  // reply must carry the same one.
  EXPECT_EQ(read_file(templates / "com.me.kit" / "template.kivtemplate"),
            fmt::format(R"({{
  "kivTemplate": 1,
  "id": "com.me.kit",
  "description": "Mine",
  "base": "com.pellix.template.avatar",
  "kivDependencies": {{
    "com.a.first": ">=2.0.0",
    "com.z.last": "^1.0.0"
  }},
  "unityPackages": [
    "Kit/a.unitypackage"
  ],
  "updatedAt": "{}",
  "alpha": 1,
  "zeta": {{
    "a": [
      true
    ],
    "b": 1
  }}
}}
)",
                        member(definition, "updatedAt").as_string()));
  // The save went through without this file. It is put in place now so that the rename, the export
  // and the import each have something to carry along.
  write_file(templates / "com.me.kit" / "Kit" / "a.unitypackage", std::string(4096, 'k'));

  // A rename moves the folder with the file it names.
  std::string edited = json::to_compact(definition);
  // Replaces the first occurrence only, which is the id, as it stands right after kivTemplate. 10
  // is the length of com.me.kit.
  edited.replace(edited.find("com.me.kit"), 10, "com.me.moved");
  // `originalId` is what makes this a rename; the definition itself carries only the new id.
  const json::Value moved =
      parsed(ok("kiv_template_save",
                fmt::format(R"({{"definition": {}, "originalId": "com.me.kit"}})", edited)));
  const json::Value& moved_definition = member(moved, "definition");
  EXPECT_EQ(without(moved_definition, {"updatedAt"}), without(parsed(edited), {"updatedAt"}));
  // `-A` also lists dot files, so this shows both that the old folder is gone and that no
  // temporary entry was left beside the new one.
  EXPECT_EQ(sh({"ls", "-A", templates.string()}), "com.me.moved\n");
  EXPECT_EQ(read_file(templates / "com.me.moved" / "Kit" / "a.unitypackage"),
            std::string(4096, 'k'));

  // Exported as a zip, since it names a file; deleted; imported back as it was.
  const fs::path out = home / "exports" / "deep";
  // Nothing in the test creates exports/deep, so the export has to make the whole path. It answers
  // with the path of the file it wrote.
  EXPECT_EQ(ok("kiv_template_export",
               fmt::format(R"({{"id": "com.me.moved", "outDir": "{}"}})", out.string())),
            json::to_compact(json::Value((out / "com.me.moved.zip").string())));
  // `-Z1` prints bare entry names. They are relative to the template's folder, with no
  // com.me.moved in front.
  EXPECT_EQ(sh({"unzip", "-Z1", (out / "com.me.moved.zip").string()}),
            "Kit/a.unitypackage\ntemplate.kivtemplate\n");
  // A delete answers null. It removes the template's folder but leaves the templates folder
  // itself, which the listing after it needs.
  EXPECT_EQ(ok("kiv_template_delete", R"({"id": "com.me.moved"})"), "null");
  EXPECT_EQ(sh({"ls", "-A", templates.string()}), "");
  // The archive is known by its extension in any letter case.
  fs::copy_file(out / "com.me.moved.zip", home / "EXPORT.ZIP");
  const std::string imported =
      ok("kiv_template_import", fmt::format(R"({{"file": "{}"}})", (home / "EXPORT.ZIP").string()));
  // Here updatedAt is part of the comparison, unlike after a save: an import keeps the time it
  // finds in the file.
  EXPECT_EQ(imported, json::to_compact(moved_definition));
  EXPECT_EQ(read_file(templates / "com.me.moved" / "Kit" / "a.unitypackage"),
            std::string(4096, 'k'));

  // A template that names no files travels as its definition alone, which imports back.
  const json::Value plain = member(
      parsed(ok(
          "kiv_template_save",
          R"({"definition": {"kivTemplate": 1, "id": "com.me.plain", "base": "com.me.moved"}})")),
      "definition");
  const std::string file = (out / "com.me.plain.kivtemplate").string();
  EXPECT_EQ(ok("kiv_template_export",
               fmt::format(R"({{"id": "com.me.plain", "outDir": "{}"}})", out.string())),
            json::to_compact(json::Value(file)));
  // The exported file has to match the stored one byte for byte, including its layout and the
  // time.
  EXPECT_EQ(read_file(file), read_file(templates / "com.me.plain" / "template.kivtemplate"));
  ok("kiv_template_delete", R"({"id": "com.me.plain"})");
  EXPECT_EQ(ok("kiv_template_import", fmt::format(R"({{"file": "{}"}})", file)),
            json::to_compact(plain));

  // A template whose named file is gone is not exported; nothing lands in the output folder.
  const fs::path empty = home / "exports" / "none";
  // A save accepts a definition whose named file does not exist. Only the export looks for the
  // file.
  ok("kiv_template_save",
     R"({"definition": {"kivTemplate": 1, "id": "com.me.broken", "base": "b", "unityPackages": ["Kit/gone.unitypackage"]}})");
  EXPECT_EQ(call("kiv_template_export",
                 fmt::format(R"({{"id": "com.me.broken", "outDir": "{}"}})", empty.string()))
                .json,
            json::to_compact(json::Value(fmt::format(
                "com.me.broken: {} is missing",
                (templates / "com.me.broken" / "Kit" / "gone.unitypackage").string()))));
  // `sh` expects exit code 0, so the output folder must exist by now; what is checked is that it
  // holds nothing.
  EXPECT_EQ(sh({"ls", "-A", empty.string()}), "");
  ok("kiv_template_delete", R"({"id": "com.me.broken"})");

  // Gathers what is left at the end: the two imported templates with the definitions they were
  // saved with, and no trace of the broken one.
  const json::Value view = parsed(ok("kiv_templates", R"({"refresh": false})"));
  EXPECT_EQ(json::to_compact(member(view, "definitions")),
            fmt::format(R"([{{"id":"com.me.moved","path":"{}","definition":{},"error":null}},)"
                        R"({{"id":"com.me.plain","path":"{}","definition":{},"error":null}}])",
                        (templates / "com.me.moved").string(), json::to_compact(moved_definition),
                        (templates / "com.me.plain").string(), json::to_compact(plain)));
}

// Each refusal of a save names its cause and leaves the kiv home as it was.
TEST_F(KivTemplates, SaveRefusalsChangeNothing) {
  const fs::path templates = kiv_home() / "templates";
  // This template is the source of the rename that is refused below, so that case fails for the
  // taken name and not for a missing original.
  ok("kiv_template_save",
     R"({"definition": {"kivTemplate": 1, "id": "com.me.kit", "base": "com.x.base"}})");
  // An empty folder and a plain file both occupy an id, although neither of them is a template.
  fs::create_directories(templates / "com.taken.dir");
  write_file(templates / "com.taken.file", "");
  // Taken after the setup and over the whole kiv home, so a stray file outside the templates
  // folder would show up as well.
  const std::string hash = tree_hash(kiv_home());
  // The extra members are put right after the base, so a text that is not empty has to begin with
  // a comma.
  const auto def = [](std::string_view members) {
    return fmt::format(R"({{"kivTemplate": 1, "id": "com.me.new", "base": "com.x.base"{}}})",
                       members);
  };
  // Arguments that do not decode, through a wrong type or a missing field, carry this prefix. A
  // definition that decodes but is then refused, for a bad id, a blank base, a bad range or a
  // taken name, gives its bare message.
  const std::string invalid = "invalid args `definition` for command `kiv_template_save`: ";
  // The refused definitions use ids that are free, such as com.me.new, except where the taken name
  // is itself the cause. The base made of spaces and a tab counts as no base at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"definition": {"kivTemplate": 1, "id": "Com.Me.New", "base": "b"}})",
       "`Com.Me.New` is not a valid template id (reverse-DNS, like com.example.my-setup)"},
      {R"({"definition": {"kivTemplate": 1, "id": "com..me", "base": "b"}})",
       "`com..me` is not a valid template id (reverse-DNS, like com.example.my-setup)"},
      {R"({"definition": {"kivTemplate": 1, "id": "com.me.new", "base": "  \t "}})",
       "a template needs a base"},
      {fmt::format(R"({{"definition": {}}})",
                   def(R"(, "kivDependencies": {"com.d.ok": "^1.0.0", "com.d.bad": "one"})")),
       "`one` for com.d.bad is not a semver range"},
      {fmt::format(R"({{"definition": {}, "originalId": "../com.me.kit"}})", def("")),
       "`../com.me.kit` is not a template id"},
      {R"({"definition": {"kivTemplate": 1, "id": "com.taken.dir", "base": "b"}})",
       "a template com.taken.dir already exists"},
      {R"({"definition": {"kivTemplate": 1, "id": "com.taken.file", "base": "b"}})",
       "a template com.taken.file already exists"},
      {R"({"definition": {"kivTemplate": 1, "id": "com.taken.dir", "base": "b"}, "originalId": "com.me.kit"})",
       "a template com.taken.dir already exists"},
      {R"({"definition": {"kivTemplate": 1.0, "id": "com.me.new", "base": "b"}})",
       invalid + "invalid type: floating point `1.0`, expected u32"},
      {R"({"definition": {"kivTemplate": 1, "id": "com.me.new"}})",
       invalid + "missing field `base`"},
      {fmt::format(R"({{"definition": {}}})", def(R"(, "repositories": [1])")),
       invalid + "invalid type: integer `1`, expected a string"},
      {R"({"definition": ["com.me.new"]})",
       invalid + "invalid type: sequence, expected struct TemplateDefinition"},
  };
  for (const auto& [args, message] : cases) {
    const auto got = call("kiv_template_save", args);
    EXPECT_FALSE(got.ok) << args;
    EXPECT_EQ(got.json, json::to_compact(json::Value(message))) << args;
  }
  // One comparison after the loop covers all the refusals together, so a mismatch here does not
  // tell which case wrote something.
  EXPECT_EQ(tree_hash(kiv_home()), hash);

  // An id given as its own original overwrites, even with no folder yet; a rename whose old
  // folder is gone just writes the new one.
  ok("kiv_template_save",
     fmt::format(R"({{"definition": {}, "originalId": "com.me.new"}})", def("")));
  ok("kiv_template_save", R"({"definition": {"kivTemplate": 1, "id": "com.me.other", "base": "b"},
                              "originalId": "com.me.gone"})");
  // The two entries with taken names are still there, and com.me.gone was not created on the way
  // to com.me.other.
  EXPECT_EQ(sh({"ls", "-A", templates.string()}),
            "com.me.kit\ncom.me.new\ncom.me.other\ncom.taken.dir\ncom.taken.file\n");
}

// The ids the interface hands over are judged before they are joined to the templates folder,
// so none reaches a folder outside it.
TEST_F(KivTemplates, IdsAreCheckedBeforeTheyTouchAPath) {
  const fs::path templates = kiv_home() / "templates";
  // Lies next to the templates folder, so the id `../outside` would lead exactly here if it were
  // joined unchecked.
  const fs::path outside = kiv_home() / "outside";
  // The folder holds a complete template, so an id that got through would find something to export
  // or delete instead of failing for lack of a definition.
  write_tree(outside, {{"template.kivtemplate",
                        R"({"kivTemplate": 1, "id": "com.out.side", "base": "b"})"}});
  fs::create_directories(templates / "com.bare.dir");
  write_file(templates / "com.bare.dir" / "keep.txt", "kept");
  fs::create_symlink(outside, templates / "com.link.t");
  const std::string hash = tree_hash(outside);
  // Nothing creates this folder, so it can only appear if an export goes ahead with a bad id.
  const fs::path out = home / "never-made";
  // The absolute path is in the list because joining one to a folder with `/` drops the folder
  // altogether. The last id is built with its length of 7, since without it the string would end
  // at the zero byte and read com.t.
  const std::vector<std::string> ids = {
      "../outside", "..", ".hidden", "a/b", "", outside.string(), std::string("com.t\0x", 7)};
  for (const auto& id : ids) {
    const std::string message =
        json::to_compact(json::Value(fmt::format("`{}` is not a template id", id)));
    // Quoting through the JSON writer escapes the zero byte, so the id reaches the command whole.
    // The expected message is built the same way.
    const std::string quoted = json::to_compact(json::Value(id));
    EXPECT_EQ(call("kiv_template_delete", fmt::format(R"({{"id": {}}})", quoted)).json, message);
    EXPECT_EQ(call("kiv_template_export",
                   fmt::format(R"({{"id": {}, "outDir": "{}"}})", quoted, out.string()))
                  .json,
              message);
  }
  // The id is judged before the output folder is made, so a refused export leaves no empty folder
  // behind.
  EXPECT_FALSE(fs::exists(out));
  // This id is well formed but names nothing, so it gets a different message from the malformed
  // ones above.
  EXPECT_EQ(call("kiv_template_delete", R"({"id": "com.no.such"})").json,
            R"("there is no template com.no.such")");
  // A folder without a definition is not a template, so the delete refuses it and the file inside
  // stays.
  EXPECT_EQ(call("kiv_template_delete", R"({"id": "com.bare.dir"})").json,
            R"("there is no template com.bare.dir")");
  EXPECT_EQ(read_file(templates / "com.bare.dir" / "keep.txt"), "kept");
  // A link in a template's place is removed as a link.
  EXPECT_EQ(ok("kiv_template_delete", R"({"id": "com.link.t"})"), "null");
  // `symlink_status` looks at the link itself. A plain `exists` would follow it and answer for the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(templates / "com.link.t")));
  // The target of the link still has all its files, so the delete did not go through the link.
  EXPECT_EQ(tree_hash(outside), hash);
}

// Stored definitions of another format version, or in a form the reader refuses, are never
// taken in; the listing shows them as errors under their folder's name.
TEST_F(KivTemplates, TheStoreReadsFormatOneOnly) {
  // Before anything has been stored the list is empty, and asking for it is not an error.
  EXPECT_EQ(
      json::to_compact(member(parsed(ok("kiv_templates", R"({"refresh": false})")), "definitions")),
      "[]");
  const fs::path templates = kiv_home() / "templates";
  // The first two texts parse, so their message can name the id. The other three fail in the
  // reader and give a position instead: in the 1.0 case column 19 is the last character of the
  // number, and in the duplicate case column 65 is the second value of x.
  const std::vector<std::pair<std::string, std::string>> files = {
      {R"({"kivTemplate": 2, "id": "com.v.two", "base": "b"})",
       "com.v.two: kivTemplate 2 is not supported (this kiv reads 1)"},
      {R"({"kivTemplate": 0, "id": "com.v.zero", "base": "b"})",
       "com.v.zero: kivTemplate 0 is not supported (this kiv reads 1)"},
      {R"({"kivTemplate": 1.0, "id": "com.v.frac", "base": "b"})",
       "template.kivtemplate: invalid type: floating point `1.0`, expected u32 at line 1 column "
       "19"},
      {R"({"kivTemplate": 1, "id": "com.v.dup", "base": "b", "x": 1, "x": 2})",
       "template.kivtemplate: duplicate field `x` at line 1 column 65"},
      {"{not json",
       "template.kivtemplate: syntax error while parsing object key - invalid literal; expected "
       "string literal at line 1 column 3"},
  };
  const fs::path drop = home / "drop";
  std::string expected_rows;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [text, message] = files[i];
    const fs::path file = drop / fmt::format("t{}.kivtemplate", i);
    write_file(file, text);
    // Each text is tried twice, as an imported file and as a stored folder, and must give the same
    // message both times. That message says template.kivtemplate even when the imported file is
    // called t2.kivtemplate.
    const auto got = call("kiv_template_import", fmt::format(R"({{"file": "{}"}})", file.string()));
    EXPECT_FALSE(got.ok) << text;
    EXPECT_EQ(got.json, json::to_compact(json::Value(message))) << text;
    const std::string folder = fmt::format("f{}", i);
    write_tree(templates / folder, {{"template.kivtemplate", text}});
    // The row's id is the folder, such as f0, and not the com.v.two written inside, because the
    // definition was refused. A bad template keeps its row and does not fail the whole listing.
    expected_rows += fmt::format(R"({}{{"id":"{}","path":"{}","definition":null,"error":{}}})",
                                 i == 0 ? "" : ",", folder, (templates / folder).string(),
                                 json::to_compact(json::Value(message)));
  }
  // A folder without a definition file gives no row at all, not even one with an error.
  fs::create_directories(templates / "g.no.definition");
  // Null optional members read as unset, and a byte-order mark is skipped.
  write_tree(templates / "g.ok",
             {{"template.kivtemplate",
               "\xEF\xBB\xBF{\"kivTemplate\": 1, \"id\": \"com.ok.t\", \"base\": \"b\", "
               "\"displayName\": null, \"unity\": null, \"updatedAt\": null}"}});
  // For a readable template the id comes from the definition, here com.ok.t, while the path still
  // shows the folder g.ok. The null members are left out when the definition is written back.
  expected_rows += fmt::format(
      R"(,{{"id":"com.ok.t","path":"{}","definition":{{"kivTemplate":1,"id":"com.ok.t","base":"b"}},"error":null}})",
      (templates / "g.ok").string());
  EXPECT_EQ(
      json::to_compact(member(parsed(ok("kiv_templates", R"({"refresh": false})")), "definitions")),
      "[" + expected_rows + "]");
  // The refused imports left no folder behind, and listing the bad templates neither removed nor
  // renamed them.
  EXPECT_EQ(sh({"ls", "-A", templates.string()}), "f0\nf1\nf2\nf3\nf4\ng.no.definition\ng.ok\n");
}

// Capturing a project: its requests, repositories and Unity major.minor, the default base and
// blank texts left out; the path is judged before the id.
TEST_F(KivTemplates, FromProjectCapturesTheProjectsRequests) {
  const fs::path project = home / "Documents" / "proj";
  // com.d.z stands before com.d.a on purpose: the captured dependencies keep the manifest's order,
  // while a save puts those of its argument in name order.
  write_tree(project, {{"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n"},
                       {"Packages/kiv-manifest.json",
                        R"({"repositories": ["https://r.test/index.json"],
                   "dependencies": {"com.d.z": {"version": "^1.2.0"}, "com.d.a": {"version": "2.0.0"}}})"}});
  // The display name is only blanks and no base is given, so this one call covers both the dropped
  // text and the default base.
  const std::string args = fmt::format(
      R"({{"path": "{}", "id": "com.me.captured", "displayName": "  ", "description": "From proj"}})",
      project.string());
  const json::Value row = parsed(ok("kiv_template_from_project", args));
  const json::Value& definition = member(row, "definition");
  EXPECT_TRUE(is_utc_seconds(member(definition, "updatedAt")));
  // 2022.3.22f1 is cut to 2022.3, and each dependency keeps the range it was requested with, not a
  // resolved version.
  EXPECT_EQ(
      without(definition, {"updatedAt"}),
      R"({"kivTemplate":1,"id":"com.me.captured","description":"From proj","base":"com.pellix.template.avatar","unity":"2022.3","kivDependencies":{"com.d.z":"^1.2.0","com.d.a":"2.0.0"},"repositories":["https://r.test/index.json"]})");
  // A second capture under the same id is refused and does not overwrite the first.
  EXPECT_EQ(call("kiv_template_from_project", args).json,
            R"("a template com.me.captured already exists")");
  // The path is good here, so the id is what gets refused. The raw string needs its own delimiter
  // because the message ends in a parenthesis followed by a quote.
  EXPECT_EQ(
      call("kiv_template_from_project",
           fmt::format(R"({{"path": "{}", "id": "Bad", "base": "com.x.y"}})", project.string()))
          .json,
      R"x("`Bad` is not a valid template id (reverse-DNS)")x");
  // Both the path and the id are bad. The message must not mention `Bad`, which shows that the
  // path was judged first.
  const auto wrong_path =
      call("kiv_template_from_project",
           fmt::format(R"({{"path": "{}", "id": "Bad"}})", (home / "none").string()));
  EXPECT_FALSE(wrong_path.ok);
  EXPECT_EQ(wrong_path.json.find("Bad"), std::string::npos) << wrong_path.json;
}

// The template packages the repositories offer: each name once, official before the rest
// whatever its name, then by display name; other packages are not shown.
TEST_F(KivTemplates, TemplatePackagesOfficialFirstAndOnce) {
  const fs::path keys = home / "keys";
  fs::create_directories(keys);
  // `-G` makes a key pair and `-W` leaves out the password, so that minisign does not stop to ask
  // for one.
  sh({"minisign", "-G", "-W", "-p", (keys / "k.pub").string(), "-s", (keys / "k.key").string()});
  const std::string pub = read_file(keys / "k.pub");
  // The public key file has a comment on its first line and the key on its second: 56 characters
  // of base64, taken without the line break.
  const std::string key = pub.substr(pub.find('\n') + 1, 56);
  write_file(keys / "any", "signed");
  sh({"minisign", "-S", "-W", "-s", (keys / "k.key").string(), "-m", (keys / "any").string()});
  // The signature file has several lines, so it is turned into a JSON string before it is put into
  // the listing.
  const std::string signature = json::to_compact(json::Value(read_file(keys / "any.minisig")));
  const std::string verified = R"("publisher": {"id": "p1", "handle": "pellix", "verified": true})";
  // com.c.lib has no template type, and its display name Aaa would sort ahead of the other
  // third-party rows, so it would stand out if it were let through. com.c.tpl is also in the
  // second listing with a higher version.
  write_file(repo_root / "kiv.json",
             listing_json("Orvane", {{"com.pellix.template.zed", "1.0.0",
                                      R"("displayName": "Zed", "kivType": "template", )" +
                                          verified + ", \"signature\": " + signature},
                                     {"com.c.tpl", "1.0.0",
                                      R"("displayName": "beta", "kivType": "template")"},
                                     {"com.c.lib", "1.0.0", R"("displayName": "Aaa")"}}));
  // com.c.tpl is marked with `type` here and with `kivType` in the other listing; either one makes
  // a package a template.
  write_file(
      repo_root / "r1.json",
      listing_json("One",
                   {{"com.c.tpl", "2.0.0", R"("displayName": "beta", "type": "template")"},
                    {"com.r.tpl", "1.0.0", R"("displayName": "Alpha", "kivType": "template")"}}));
  write_file(config_file(),
             fmt::format(R"({{"repositories": [{{"url": "{}"}}]}})", registry.url("/r1.json")));

  // The test needs an app of its own, because the registry's public key is handed over when the
  // state is made and this key was only just generated.
  FakeApp signed_app;
  auto signed_state = manage_state(signed_app, {{"PELLIX__KIV__REGISTRY_URL", registry.base_url()},
                                                {"PELLIX__KIV__REGISTRY_PUBLIC_KEY", key}});
  *signed_state->settings.lock() = orvane::core::default_settings();
  // Calls the view directly on that state, not through the dispatcher, and with a refresh so that
  // the listings written above are read.
  auto view = orvane::kiv::templates_view(signed_state, true);
  ASSERT_TRUE(view) << view.error();
  std::string rows;
  for (const auto& p : member(*view, "packages").items()) {
    rows += member(p, "name").as_string() + " " + member(p, "origin").as_string() + " " +
            member(p, "version").as_string() + "\n";
  }
  // Zed comes first for being official, although its display name is the last of the three. Alpha
  // then goes before beta, and com.c.tpl appears once with 2.0.0, the higher of its two versions.
  EXPECT_EQ(rows,
            "com.pellix.template.zed official 1.0.0\ncom.r.tpl third-party 1.0.0\n"
            "com.c.tpl third-party 2.0.0\n");
  // An empty list of warnings shows that both listings were read without complaint, so the rows
  // above are not the result of a partial load.
  EXPECT_EQ(json::to_compact(member(*view, "warnings")), "[]");
}
