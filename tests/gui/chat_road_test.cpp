// The chat road in the real window: a kept session in a real keyring, the fake store, and the
// fake Pellix API as its own program answering the chat's GraphQL and its realtime stream. The
// unread count reaches the window's title and leaves it once the conversation is read, a message
// the fake sends over the stream appears in the open conversation, and a message sent from the
// composer reaches the fake with its idempotency key, and a flood of unread and presence events
// asks the API no more than the page's rate allows. A screenshot of the open conversation is kept
// in the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <regex>

#include "fakes/fake_pellix_realtime.hpp"
#include "fakes/fake_store_process.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/serialize.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace json = orvane::platform::json;
using orvane::testing::eventually;
using namespace std::chrono_literals;

namespace {

std::string text_of(const json::Value& v) {
  return v.is_string() ? v.as_string() : json::to_compact(v);
}

constexpr std::string_view kBo =
    R"({"user_id":"bo","username":"bo","display_name":"Bo","picture_url":null})";
constexpr std::string_view kAda =
    R"({"user_id":"me","username":"ada","display_name":"Ada","picture_url":null})";

std::string message(int seq, std::string_view body, std::string_view author = kBo) {
  const std::string_view author_id = author == kBo ? "bo" : "me";
  return std::string(R"({"id":"m)") + std::to_string(seq) + R"(","conversation_id":"c1","seq":")" +
         std::to_string(seq) + R"(","author_user_id":")" + std::string(author_id) +
         R"(","author":)" + std::string(author) + R"(,"body":")" + std::string(body) +
         R"(","mention_user_ids":[],"created_at":"2026-01-01T12:00:0)" + std::to_string(seq) +
         R"(Z","deleted":false,"deleted_as":null,"emotes":[]})";
}

// The first page of conversations: one direct chat with Bo, `unread` of its two messages unread.
std::string conversations(int unread) {
  return std::string(R"({"data":{"chat":{"conversations":{"items":[{"id":"c1","kind":"DIRECT",)") +
         R"("other_user":)" + std::string(kBo) + R"(,"last_seq":"2","last_read_seq":")" +
         std::to_string(2 - unread) + R"(","unread_count":)" + std::to_string(unread) +
         R"(,"last_message":null,"last_message_at":null,)"
         R"("prefs":{"notify":"ALL","muted":false,"pinned":false,"hidden":false},)"
         R"("viewer_can_send":true,"viewer_can_moderate":false}],)"
         R"("page_info":{"end_cursor":null,"has_next_page":false}},"unreadTotal":)" +
         std::to_string(unread) + "}}}";
}

class ChatRoad : public ::testing::Test {
 protected:
  ChatRoad()
      : data_env("XDG_DATA_HOME", (home.path() / ".local/share").c_str()),
        config_env("XDG_CONFIG_HOME", (home.path() / ".config").c_str()),
        // WebKitWebDriver's screenshot never answers under Xvfb with the DMA-BUF renderer off.
        renderer("WEBKIT_DISABLE_DMABUF_RENDERER", "0"),
        store(ORVANE_FAKE_STORE_PATH),
        api_env("PELLIX__API__BASE_URL", store.base_url().c_str()),
        pellix(ORVANE_FAKE_PELLIX_PATH),
        chat_env("PELLIX__CHAT__API_URL", pellix.base_url().c_str()) {}

  // Whether the X server has a window of exactly this name.
  static bool window_named(const std::string& name) {
    return orvane::testing::run_process({"/usr/bin/xprop", "-name", name, "WM_NAME"},
                                        orvane::testing::inherited_environment())
               .exit_code == 0;
  }

  orvane::testing::ScopedHome home;
  orvane::testing::ScopedEnv data_env, config_env, renderer;
  orvane::testing::FakeStoreProcess store;
  orvane::testing::ScopedEnv api_env;
  orvane::testing::FakePellixRealtime pellix;
  orvane::testing::ScopedEnv chat_env;
};

}  // namespace

TEST_F(ChatRoad, UnreadTitleLiveMessageAndSendingInTheRealWindow) {
  ASSERT_TRUE(orvane::testing::on_private_bus());
  orvane::testing::SecretService keyring(home.path());
  ASSERT_TRUE(keyring.ready());
  ASSERT_TRUE(orvane::testing::SecretService::store(
      "com.orvane.launcher", "orvane-session@" + store.base_url(),
      R"({"schema":2,"token":"ovl_chat","expires_at":1924992000,"user_handle":"ada","children":{},"registered":true})"));

  pellix.reply("ChatViewer", R"({"data":{"identity":{"account":{"id":"me","username":"ada",)"
                             R"("display_name":"Ada","picture_url":null}}}})");
  pellix.reply("ChatConversations", conversations(2));
  pellix.reply("ChatUnreadTotal", R"({"data":{"chat":{"unreadTotal":2}}})");
  pellix.reply("SocialFriendsPresence", R"({"data":{"social":{"friendsPresence":[]}}})");
  pellix.reply("SocialFriendRequests", R"({"data":{"social":{"requests":{"items":[]}}}})");
  pellix.reply("ChatEmotes",
               R"({"data":{"chat":{"emotes":{"personal":[],"published":[],"groups":[]}}}})");
  pellix.reply("ChatMessages",
               R"({"data":{"chat":{"messages":{"items":[)" + message(2, "Are you coming tonight?") +
                   "," + message(1, "Hi Ada") + R"(],"page_info":{"has_next_page":false}}}}})");
  pellix.reply("ChatSetTyping", R"({"data":{"chat":{"setTyping":true}}})");

  orvane::testing::WebDriverSession s(ORVANE_LAUNCHER_PATH, {"--automation"});
  s.set_window_rect(1280, 900);
  const auto run = [&](std::string_view script) { return text_of(s.execute(script)); };
  const auto page = [&] { return run("return document.body.innerText;"); };

  // The two unread messages reach the window's title through the page's count.
  ASSERT_TRUE(eventually([&] { return window_named("Orvane Launcher - 2 unread messages"); }, 60s))
      << page();
  EXPECT_EQ(pellix.requests_for("ChatViewer").at(0).authorization, "Bearer ovl_chat");
  // The realtime stream is up, so the reload on connect has happened.
  ASSERT_TRUE(eventually([&] {
    for (const auto& c : pellix.connections()) {
      if (c.open && !c.frames.empty()) return true;
    }
    return false;
  }));

  // Reading the conversation: the store's counts drop to none once it is marked read.
  pellix.reply("ChatMarkRead", R"({"data":{"chat":{"markRead":{"last_read_seq":"2",)"
                               R"("unread_count":0}}}})");
  // Until the page has marked it read, the store still counts the conversation unread: a load of
  // the list that the stream's reconnection asks for late must not read it as read already.
  pellix.reply("ChatConversations", conversations(0), "ChatMarkRead");
  pellix.reply("ChatUnreadTotal", R"({"data":{"chat":{"unreadTotal":0}}})", "ChatMarkRead");
  ASSERT_EQ(run("const b = [...document.querySelectorAll('nav[aria-label=\"Main\"] button')]"
                ".find((x) => x.textContent.trim().startsWith('Friends & Chat'));"
                "if (b) b.click(); return Boolean(b);"),
            "true")
      << page();
  ASSERT_TRUE(eventually([&] {
    return run("const b = [...document.querySelectorAll('aside[aria-label=\"Messages\"] li "
               "button')].find((x) => x.textContent.includes('Bo'));"
               "if (b) b.click(); return Boolean(b);") == "true";
  })) << page();
  const auto rows = [&] {
    return run(
        "return [...document.querySelectorAll('li[data-seq]')].map((li) => "
        "li.getAttribute('data-seq')).join(',');");
  };
  ASSERT_TRUE(eventually([&] { return rows() == "1,2"; })) << rows() << "\n" << page();
  // The window is the only one on the display; the page marks read while it has the focus.
  ASSERT_TRUE(eventually([&] { return !pellix.requests_for("ChatMarkRead").empty(); })) << page();
  EXPECT_EQ(pellix.requests_for("ChatMarkRead").at(0).variables,
            R"({"conversation_id":"c1","seq":"2"})");
  // Two of the program's X windows carry the title, and they change one after the other.
  EXPECT_TRUE(eventually([&] {
    return window_named("Orvane Launcher") && !window_named("Orvane Launcher - 2 unread messages");
  }));

  // A message sent by the fake over the realtime stream shows in the open conversation.
  const auto sent_at = std::chrono::steady_clock::now();
  pellix.send(
      std::string(
          R"({"id":"own","type":"next","payload":{"data":{"events":{)"
          R"("__typename":"ChatMessageCreatedEvent","id":"e3","kind":"CHAT_MESSAGE_CREATED",)"
          R"("occurred_at":"2026-01-01T12:00:03Z","conversation_id":"c1","seq":"3",)"
          R"("message_id":"m3","author":)") +
      std::string(kBo) +
      R"(,"body":"Live from the stream","complete":true,"mention_user_ids":[],)"
      R"("created_at":"2026-01-01T12:00:03Z","emotes":[]}}}})");
  ASSERT_TRUE(eventually([&] { return rows() == "1,2,3"; }, 10s)) << rows();
  std::cout << "live message shown "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - sent_at)
                   .count()
            << " ms after the fake sent it\n";
  EXPECT_NE(page().find("Live from the stream"), std::string::npos);

  // Sending from the composer reaches the fake with an idempotency key.
  pellix.reply("ChatSendMessage",
               R"({"data":{"chat":{"sendMessage":)" + message(4, "See you at eight", kAda) + "}}}");
  ASSERT_EQ(run("const box = document.querySelector('textarea[aria-label=\"Message Bo\"]');"
                "if (!box) return false; box.focus();"
                "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')"
                ".set.call(box, 'See you at eight');"
                "box.dispatchEvent(new Event('input', { bubbles: true })); return true;"),
            "true");
  ASSERT_TRUE(eventually([&] {
    return run("const b = document.querySelector('button[aria-label=\"Send message\"]');"
               "if (!b || b.disabled) return false; b.click(); return true;") == "true";
  }));
  ASSERT_TRUE(eventually([&] { return !pellix.requests_for("ChatSendMessage").empty(); }))
      << page();
  const auto sent = pellix.requests_for("ChatSendMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].authorization, "Bearer ovl_chat");
  auto variables = json::parse(sent[0].variables);
  ASSERT_TRUE(variables);
  EXPECT_EQ(text_of(*variables->find("conversation_id")), "c1");
  EXPECT_EQ(text_of(*variables->find("body")), "See you at eight");
  EXPECT_TRUE(
      std::regex_match(text_of(*variables->find("idempotency_key")),
                       std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << sent[0].variables;
  ASSERT_TRUE(eventually([&] { return rows() == "1,2,3,4"; })) << rows();

  ASSERT_TRUE(s.save_screenshot(std::filesystem::path(ORVANE_SCREENSHOT_DIR) / "chat.png"));

  // A server that floods the stream with unread and presence events: what the page asks of the
  // API for them stays within its rate, ten at once and five a second after, and the last of
  // each is still asked for.
  pellix.reply("ChatConversation", R"({"data":{"chat":{"conversation":null}}})");
  pellix.reply("SocialFriendPresence", R"({"data":{"social":{"friendPresence":null}}})");
  const auto asked_for = [&](std::string_view conversation) {
    const std::string variables = R"({"id":")" + std::string(conversation) + R"("})";
    std::size_t n = 0;
    for (const auto& r : pellix.requests_for("ChatConversation")) {
      n += r.variables == variables ? 1 : 0;
    }
    return n;
  };
  const auto event_loads = [&] {
    return asked_for("c2") + asked_for("c3") + pellix.requests_for("ChatUnreadTotal").size() +
           pellix.requests_for("SocialFriendPresence").size() +
           pellix.requests_for("SocialFriendsPresence").size();
  };
  const std::size_t loads_before = event_loads();
  const auto flood_began = std::chrono::steady_clock::now();
  const auto allowed = [&] {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_began).count();
    // One more for a count of unread asked for by what came before the flood.
    return 10.0 + 5.0 * seconds + 1.0;
  };
  const auto event = [](std::string_view fields) {
    return std::string(R"({"id":"own","type":"next","payload":{"data":{"events":{)") +
           R"("id":"e","occurred_at":"2026-01-01T12:00:09Z",)" + std::string(fields) + "}}}}";
  };
  pellix.flood_text(
      event(R"("__typename":"ChatUnreadEvent","kind":"CHAT_UNREAD","conversation_id":"c2")"), 3000);
  pellix.flood_text(
      event(R"("__typename":"ChatUnreadEvent","kind":"CHAT_UNREAD","conversation_id":"c3")"), 3000);
  pellix.flood_text(
      event(
          R"("__typename":"FriendPresenceChangedEvent","kind":"FRIEND_PRESENCE_CHANGED","user_id":"bo","state":"ONLINE")"),
      3000);
  ASSERT_TRUE(eventually([&] { return !pellix.flooding(); }, 120s));
  EXPECT_LE(static_cast<double>(event_loads() - loads_before), allowed())
      << event_loads() - loads_before;
  ASSERT_TRUE(eventually([&] {
    return asked_for("c2") > 0 && asked_for("c3") > 0 &&
           !pellix.requests_for("SocialFriendPresence").empty();
  }));
  EXPECT_LE(static_cast<double>(event_loads() - loads_before), allowed())
      << event_loads() - loads_before;
}
