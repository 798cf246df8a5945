/*
 * Builds the WebKit context and view that show the launcher's interface, with the callbacks that
 * keep the view on its own origin. A page load passes the navigation check, then reaches the
 * scheme handler, which answers it from the manifest's assets. The context comes first, because
 * the view is constructed with it, and both should get the same automation flag. The callbacks
 * hold the Host as a plain pointer, so it has to outlive them.
 */
#include "shell/web_view.hpp"

#include <libsoup/soup.h>

#include <string>
#include <string_view>

#include "bridge/bootstrap_scripts.hpp"
#include "launcher-core/settings/folders.hpp"
#include "manifest/plain_assets.hpp"
#include "manifest/serving.hpp"
#include "platform/log/log.hpp"
#include "shell/bridge.hpp"
#include "shell/context_menu.hpp"
#include "shell/host.hpp"
#include "shell/opener.hpp"

namespace orvane::shell {

namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::shell";

bool is_own_url(std::string_view uri) {
  const std::string origin(bridge::kOrigin);
  return uri == origin || uri.starts_with(origin + "/");
}

// Deletes one heap-held handle to the bytes; the bytes themselves go with the last handle.
void drop_shared_bytes(gpointer bytes) { delete static_cast<manifest::PlainAssets::Bytes*>(bytes); }

// Answers one request for the launcher's scheme. Each path through it finishes the request exactly
// once, with an error or with a response, since a request left unfinished would keep the page
// waiting.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_own_url(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = manifest::serve_request(host.app_manifest(), host.plain_assets(), path != nullptr ? path : "");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().message().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const manifest::ServedAsset& asset = *served;
  // The response reads the kept bytes themselves; its reference keeps them alive.
  const std::string& plain = *asset.bytes;
  // Nothing is copied here. WebKit may read the stream after this function has returned and
  // `served` is gone, so the GBytes carries a handle of its own, deleted when its last reference
  // is dropped.
  GBytes* bytes = g_bytes_new_with_free_func(plain.data(), plain.size(), drop_shared_bytes,
                                             new manifest::PlainAssets::Bytes(asset.bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(plain.size()));
  webkit_uri_scheme_response_set_content_type(response, asset.mime_type.c_str());
  // Only assets that come with a policy get the header. The response takes over `headers`, so they
  // are not released here.
  if (asset.content_security_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", asset.content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request, the response and the stream keep the references they need; these calls give back
  // only ours.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Hands the automation session the main window's existing view instead of making a second one.
// WebKit accepts only a view constructed as controlled by automation, which is why create_web_view
// takes that flag too.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Host*>(data)->view();
}

// Runs when a WebDriver client opens a session. The name and version set here are what the session
// reports as the browser it drives; the view is handed over later, through "create-web-view".
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, host.app_manifest().product_name.c_str());
  webkit_application_info_set_version(info, 0, 6, 37);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The view only ever shows the launcher's own pages. Any other address is refused; one the user
// followed on purpose goes to the desktop's handler when the opener's rules allow it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Has to come before the cast below, as a response decision is not a navigation decision. FALSE
  // leaves it to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  // Only navigation inside the view is let through. A request for a new window falls to the
  // refusal below even when it names one of our own pages.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_url(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A click counts as a user gesture; a redirect or a script acting by itself does not, and so
  // cannot make the desktop open anything.
  if (webkit_navigation_action_is_user_gesture(action)) {
    if (auto opened = open_url_with_desktop(static_cast<Host*>(data)->app_manifest().permissions, target); !opened) {
      log::info(kLog, "refused a navigation away from the launcher", {{"reason", opened.error()}});
    }
  } else {
    log::info(kLog, "refused a navigation away from the launcher");
  }
  // TRUE tells WebKit that the decision has been made here, so its default handler does not run.
  return TRUE;
}

// No page may open windows of its own.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Camera, microphone, location and the like are never granted to the page.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Copies the button, the screen position and the time, since the event is not ours to keep after
// the handler. FALSE lets the press go on to the page.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  static_cast<Host*>(data)->set_last_press(
      {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time});
  return FALSE;
}

}  // namespace

// The address is spelled out here, while the checks and the registration use bridge::kOrigin and
// bridge::kScheme. All three have to agree, or the first page is refused.
const char* entry_url() { return "orvane://app/index.html"; }

// The caller owns the returned context. Website data goes under the launcher's data root and the
// cache under the user's cache folder, so clearing the cache leaves the data alone.
WebKitWebContext* create_web_context(Host& host, bool automation) {
  const std::string data_dir = (core::resolve_data_root() / "webview").string();
  const char* cache_home = g_get_user_cache_dir();
  const std::string cache_dir = std::string(cache_home != nullptr ? cache_home : ".") + "/Orvane Launcher/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  const std::string scheme(bridge::kScheme);
  // The null destroy callback means that the context does not own the Host.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pages of a custom scheme are not a secure context by default, which would keep some web
  // features from them; the next call lets the scheme take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &host);
  }
  return context;
}

// The view comes back with a floating reference, as new GTK widgets do, and the container it is
// put into takes that over.
WebKitWebView* create_web_view(Host& host, WebKitWebContext* context, bool automation,
                               bool developer_extras) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string page(bridge::page_script());
  const std::string bridge_side(bridge::bridge_script());
  // Both halves come once the document is parsed. Run at its start, the first script of the web
  // process starts its script engine there (some ten milliseconds), and the page's head (the
  // loading screen's face, its logo, the interface's script) was asked for only after that; the
  // interface's own code starts once the first frame is painted, long after both halves.
  WebKitUserScript* page_script = webkit_user_script_new(
      page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      nullptr, nullptr);
  // Making the bridge's script world costs the web process tens of milliseconds more. The page's
  // calls before the bridge's half is there wait for it (the two halves start in either order).
  WebKitUserScript* bridge_script = webkit_user_script_new_for_world(
      bridge_side.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, bridge::kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_content_manager_add_script(content, bridge_script);
  webkit_user_script_unref(page_script);
  webkit_user_script_unref(bridge_script);
  // Done before the view exists, so the message handler is in place before a page can load.
  install_bridge(host, content);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, developer_extras ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, developer_extras ? TRUE : FALSE);

  // The context, the content manager and the automation flag can be set only at construction,
  // hence g_object_new with properties instead of setters afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", automation ? TRUE : FALSE,
                                            nullptr));
  // The view holds its own references to both by now.
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &host);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &host);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &host);
  limit_context_menu(view);
  return view;
}

}  // namespace orvane::shell
