/*
 * Puts an icon with a Show and Quit menu into the desktop's tray, through an indicator library
 * loaded at run time so that the launcher can start without it. Tray::create loads the library,
 * builds the menu, writes the icon and activates the indicator, then subscribes to changes, which
 * reach the host as tray_changed. Menu clicks come back through on_tray_menu_event. The callbacks
 * hold a bare pointer to the host, so it must outlive the menu and the indicator.
 */
#include "shell/tray.hpp"

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>

#include "shell/host.hpp"
#include "shell/tray_host.hpp"

namespace orvane::shell {

namespace {

// The few entry points of the indicator library that the tray uses, with the values of its
// category and status enumerations.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
using IndicatorNew = GObject* (*)(const gchar* id, const gchar* icon_name, int category);
using IndicatorSetStatus = void (*)(GObject*, int status);
using IndicatorSetMenu = void (*)(GObject*, GtkMenu*);
using IndicatorSetTitle = void (*)(GObject*, const gchar*);
using IndicatorSetThemePath = void (*)(GObject*, const gchar*);
using IndicatorSetSecondary = void (*)(GObject*, GtkWidget*);

// The item carries its own copy of the id, freed with the item, so one callback serves every
// entry. The item is returned with a floating reference, which the menu takes over when it is
// appended.
GtkWidget* menu_item(Host& host, const char* id, const char* label) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_object_set_data_full(G_OBJECT(item), "orvane-id", g_strdup(id), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer data) {
                     const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(i), "orvane-id"));
                     on_tray_menu_event(*static_cast<Host*>(data), item_id != nullptr ? item_id : "");
                   }),
                   &host);
  gtk_widget_show(item);
  return item;
}

// The indicator takes icons by name from a folder; the window icon is written there as PNG.
std::expected<std::filesystem::path, std::string> write_icon(const manifest::RgbaImage& icon) {
  const std::filesystem::path dir =
      std::filesystem::path(g_get_user_cache_dir()) / "Orvane Launcher" / "tray";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("create " + dir.string() + ": " + ec.message());
  // The pixbuf borrows the icon's pixels without copying them, so `icon` must outlive it. Rows are
  // tightly packed at four bytes a pixel: a 32 pixel wide icon has rows of 128 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  const std::string file = (dir / "orvane-launcher-tray.png").string();
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error != nullptr ? error->message : "could not write the tray icon";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(message));
  }
  // Gives the folder, not the file, because the indicator is told a search folder and an icon name
  // separately.
  return dir;
}

}  // namespace

// Other ids are ignored, including the empty one that stands for an item without an id.
void on_tray_menu_event(Host& host, std::string_view id) {
  if (id == "show") {
    host.show_main_window();
  } else if (id == "quit") {
    host.exit(0);
  }
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(Host& host) {
  std::unique_ptr<Tray> tray(new Tray());
  // The first library that loads wins, so the second name is tried only when the first fails.
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
    tray->library_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (tray->library_ != nullptr) break;
  }
  if (tray->library_ == nullptr) {
    return std::unexpected(std::string("the tray icon library (libayatana-appindicator3) is not installed"));
  }
  auto sym = [&](const char* name) { return dlsym(tray->library_, name); };
  auto indicator_new = reinterpret_cast<IndicatorNew>(sym("app_indicator_new"));
  auto set_status = reinterpret_cast<IndicatorSetStatus>(sym("app_indicator_set_status"));
  auto set_menu = reinterpret_cast<IndicatorSetMenu>(sym("app_indicator_set_menu"));
  auto set_title = reinterpret_cast<IndicatorSetTitle>(sym("app_indicator_set_title"));
  auto set_theme_path = reinterpret_cast<IndicatorSetThemePath>(sym("app_indicator_set_icon_theme_path"));
  auto set_secondary = reinterpret_cast<IndicatorSetSecondary>(sym("app_indicator_set_secondary_activate_target"));
  // Only these three are required. The title, icon folder and secondary activation functions may
  // be absent, and each is tested before use.
  if (indicator_new == nullptr || set_status == nullptr || set_menu == nullptr) {
    return std::unexpected(std::string("the tray icon library lacks the functions the tray needs"));
  }

  tray->menu_ = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes this Tray an owner, which the
  // destructor's unref balances.
  g_object_ref_sink(tray->menu_);
  GtkWidget* show = menu_item(host, "show", "Show Orvane Launcher");
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), menu_item(host, "quit", "Quit Launcher"));

  // A failed icon write does not stop the tray: the indicator then uses a stock icon name and no
  // folder is set.
  auto icon_dir = write_icon(host.app_manifest().default_window_icon);
  tray->indicator_ = indicator_new("main", icon_dir ? "orvane-launcher-tray" : "application-x-executable",
                                   kCategoryApplicationStatus);
  if (tray->indicator_ == nullptr) return std::unexpected(std::string("the tray icon could not be created"));
  if (icon_dir && set_theme_path != nullptr) set_theme_path(tray->indicator_, icon_dir->c_str());
  if (set_title != nullptr) set_title(tray->indicator_, "Orvane Launcher");
  set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  // Indicators report no left click; a middle click (the secondary activation) shows the window.
  if (set_secondary != nullptr) set_secondary(tray->indicator_, show);
  // A new indicator is passive, so it is activated only after its icon folder, title and menu are
  // in place.
  set_status(tray->indicator_, kStatusActive);
  // A panel that starts, ends or takes the icon later changes what closing the window does.
  watch_status_notifier_items(+[](gpointer h) { static_cast<Host*>(h)->tray_changed(); }, &host);
  // The handler id is kept so that the destructor can disconnect it.
  tray->changed_ = g_signal_connect(tray->indicator_, "connection-changed",
                   G_CALLBACK(+[](GObject*, gboolean, gpointer h) { static_cast<Host*>(h)->tray_changed(); }),
                   &host);
  return tray;
}

bool Tray::registered() const {
  // The indicator's own "connected" says only that a watcher is there, not that it took the
  // icon: the watcher is asked.
  return indicator_ != nullptr && status_notifier_holds_an_item_of_ours();
}

Tray::~Tray() {
  // Disconnecting comes before the unref because another holder may keep the indicator alive, and
  // its signal would still call the host. The null tests let a Tray that create abandoned part-way
  // be destroyed too.
  if (indicator_ != nullptr && changed_ != 0) g_signal_handler_disconnect(indicator_, changed_);
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) g_object_unref(menu_);
  // The library stays loaded: GObject types it registered cannot be unloaded.
}

}  // namespace orvane::shell
