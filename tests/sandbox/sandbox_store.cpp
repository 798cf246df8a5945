/*
 * Ties a fake store API and a fake CDN to one catalogue and steers both through a small HTTP
 * server of its own. Construction builds the catalogue, publishes the first listed version of each
 * game, registers the routes and binds the port before the listening thread starts. A publish from
 * C++ or over HTTP ends in the same function, which swaps the store's replies and records the
 * version that the status routes report. The catalogue and the route table no longer change once
 * the server listens, so handlers read them without a lock.
 */
#include "sandbox/sandbox_store.hpp"

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "fakes/fake_cdn.hpp"
#include "fakes/fake_store_api.hpp"
#include "platform/json/serialize.hpp"
#include "platform/json/value.hpp"

namespace orvane::sandbox {

namespace json = platform::json;
using testing::FakeReply;

struct SandboxStore::Impl {
  testing::FakeCdn cdn;
  testing::FakeStoreApi store;
  Catalogue catalogue;
  httplib::Server control;
  std::thread thread;
  int control_port = 0;
  // Guards current and keeps the steps of one publish together, since C++ callers and control
  // handlers may publish at the same time. It is not recursive: publish and state_json each take
  // it, so neither may call the other while holding it.
  std::mutex mutex;
  std::map<std::string, std::string> current;  // game id -> version the store answers

  // The CDN is constructed first because its base URL goes into the catalogue build. A failed
  // build throws here, before there is any control thread to stop.
  Impl(const SandboxOptions& o) : cdn(o.root / "cdn", o.cdn_port), store(o.store_port) {
    auto built = build_catalogue(o.root, cdn.base_url(), o.play);
    if (!built) throw std::runtime_error(built.error());
    catalogue = std::move(*built);
    cdn.set_latency(o.latency);
    store.reply("library", FakeReply::json(catalogue.library_json()));
    store.reply("branches", FakeReply::json("[]"));
    store.reply("manifest", FakeReply::text(404, "the sandbox store has no such game"));
  }

  std::string state_json() {
    json::Value doc = json::Value::object();
    doc.set("store", store.base_url());
    doc.set("cdn", cdn.base_url());
    doc.set("chunk_size", kChunkSize);
    // set and push hand back references into the document, so each value is filled in before its
    // parent gains another member.
    json::Value& games = doc.set("games", json::Value::array());
    std::lock_guard lock(mutex);
    for (const auto& g : catalogue.games) {
      json::Value& game = games.push(json::Value::object());
      game.set("id", g.id);
      game.set("name", g.name);
      game.set("version", current[g.id]);
      json::Value& versions = game.set("versions", json::Value::array());
      for (const auto& v : g.versions) {
        json::Value& item = versions.push(json::Value::object());
        item.set("version", v.version);
        item.set("tree", v.tree.string());
      }
    }
    return json::to_pretty(doc);
  }

  // Looks the version up before taking the lock, so an unknown game or version returns false and
  // leaves the replies and current as they were.
  bool publish(std::string_view game_id, std::string_view version) {
    const SandboxGame* game = catalogue.find(game_id);
    const PublishedVersion* v = game != nullptr ? game->find(version) : nullptr;
    if (v == nullptr) return false;
    std::lock_guard lock(mutex);
    store.reply("manifest/" + game->id, FakeReply::json(v->manifest_json));
    store.reply("branches/" + game->id, FakeReply::json(branches_json(v->version)));
    current[game->id] = v->version;
    return true;
  }

  using Route = std::function<void(const httplib::Request&, httplib::Response&)>;
  // The control routes that change something, by path, for requests without a body.
  std::map<std::string, Route> posts;

  // Registers the route twice: with the server for requests that declare a body length, and in
  // posts for the pre-routing handler. The copy has to come before the move, or the server would
  // be given an emptied function.
  void post(const std::string& path, Route route) {
    control.Post(path, route);
    posts.emplace(path, std::move(route));
  }

  void routes() {
    // A POST without Content-Length (what `curl -X POST` sends) would be read until the
    // connection closes and then refused: none of these routes reads a body, so it is answered
    // before any body is read.
    control.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Unhandled passes the request on to the server's normal routing, so GETs and POSTs with
      // either header take the usual way.
      if (req.method != "POST" || req.has_header("Content-Length") ||
          req.has_header("Transfer-Encoding")) {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      const auto route = posts.find(req.path);
      if (route == posts.end()) {
        // The status alone is enough: the body stays empty and the error handler below writes the
        // text.
        res.status = 404;
      } else {
        route->second(req, res);
      }
      return httplib::Server::HandlerResponse::Handled;
    });
    // Every refusal says why in words.
    control.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
          // A route that has already given its own reason, such as publish for an unknown version,
          // keeps it.
          if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
          const std::string why =
              res.status == 404   ? fmt::format("no sandbox route {} {}", req.method, req.path)
              : res.status == 400 ? std::string("the request could not be read")
                                  : fmt::format("the request failed with HTTP {}", res.status);
          res.set_content(why + "\n", "text/plain");
          return httplib::Server::HandlerResponse::Handled;
        }));
    control.Get("/__sandbox", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(state_json(), "application/json");
    });
    post("/__sandbox/publish", [this](const httplib::Request& req, httplib::Response& res) {
      // publish has released the mutex by the time state_json takes it, and the reply then shows
      // the new version.
      if (!publish(req.get_param_value("game"), req.get_param_value("version"))) {
        res.status = 404;
        res.set_content("the catalogue has no such game or version", "text/plain");
        return;
      }
      res.set_content(state_json(), "application/json");
    });
    post("/__sandbox/cdn/hold", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string after = req.get_param_value("after");
      // Checked before std::stoul, which throws on empty or oversized input and would accept a
      // sign. Nine digits, at most 999999999, fit an unsigned long; a tenth digit is refused with
      // the same text as a letter.
      if (after.empty() || after.find_first_not_of("0123456789") != std::string::npos ||
          after.size() > 9) {
        res.status = 400;
        res.set_content("after is a whole number", "text/plain");
        return;
      }
      cdn.hold_after(std::stoul(after));
      res.status = 204;
    });
    post("/__sandbox/cdn/release", [this](const httplib::Request&, httplib::Response& res) {
      cdn.release();
      res.status = 204;
    });
    control.Get("/__sandbox/cdn", [this](const httplib::Request&, httplib::Response& res) {
      std::size_t objects = 0, unanswered = 0;
      std::set<std::string> chunks, deltas;
      // A path containing /d/ counts as a delta and any other as a chunk. The sets drop repeats
      // while objects does not: one chunk asked for twice gives objects 2 and chunks 1.
      for (const auto& r : cdn.requests_under("/depot/")) {
        ++objects;
        unanswered += r.status == 0;
        (r.path.find("/d/") != std::string::npos ? deltas : chunks).insert(r.path);
      }
      res.set_content(fmt::format(R"({{"objects":{},"unanswered":{},"chunks":{},"deltas":{}}})",
                                  objects, unanswered, chunks.size(), deltas.size()),
                      "application/json");
    });
    post("/__sandbox/cdn/clear", [this](const httplib::Request&, httplib::Response& res) {
      cdn.clear();
      res.status = 204;
    });
  }
};

SandboxStore::SandboxStore(const SandboxOptions& options) : impl_(std::make_unique<Impl>(options)) {
  Impl& d = *impl_;
  // front() needs every game to have at least one version. Publishing before the server listens
  // also gives state_json a recorded version for each game from the first request on.
  for (const auto& g : d.catalogue.games) d.publish(g.id, g.versions.front().version);
  d.routes();
  // Port 0 takes any free port. The fixed-port call reports only success or failure, so it is
  // mapped to the port or -1 and the one check below covers both.
  d.control_port =
      options.control_port == 0
          ? d.control.bind_to_any_port("127.0.0.1")
          : (d.control.bind_to_port("127.0.0.1", options.control_port) ? options.control_port : -1);
  if (d.control_port <= 0)
    throw std::runtime_error("the sandbox's control routes could not listen");
  // The reference stays valid because Impl lives on the heap and the destructor joins this thread
  // before freeing it.
  d.thread = std::thread([&d] { d.control.listen_after_bind(); });
  // Waits up to about five seconds for the server to run, because a stop() that came before the
  // listening loop had started could leave the destructor's join waiting.
  for (int i = 0; i < 5000 && !d.control.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SandboxStore::~SandboxStore() {
  // Held requests would keep the CDN from stopping.
  impl_->cdn.release();
  // stop() ends the listening loop and join waits for it, so that no handler still uses the fakes
  // or the catalogue when impl_ is freed.
  impl_->control.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string SandboxStore::store_url() const {
  return impl_->store.base_url();
}
std::string SandboxStore::cdn_url() const {
  return impl_->cdn.base_url();
}
std::string SandboxStore::control_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->control_port);
}
const Catalogue& SandboxStore::catalogue() const {
  return impl_->catalogue;
}

bool SandboxStore::publish(std::string_view game_id, std::string_view version) {
  return impl_->publish(game_id, version);
}

}  // namespace orvane::sandbox
