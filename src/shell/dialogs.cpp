/*
 * Shows native file choosers and message boxes for the page and answers each call once the user
 * responds. Both entry points return while the dialog is still open, so the reply travels in a
 * heap-allocated Pending passed as the signal's data; the response handler takes it back, resolves
 * it and disposes of the dialog. Options that are missing or of the wrong type fall back to
 * defaults and do not fail the call.
 */
#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <string>

#include "shell/host.hpp"

namespace orvane::shell {

namespace json = platform::json;

namespace {

// A non-object or a missing key yields a shared static value, so lookups can be chained without
// checks: with no "options", asking that result for "filters" is still valid. Otherwise the
// reference points into v and lasts no longer than v.
const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value null;
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  return m != nullptr ? *m : null;
}

// Only a missing or non-string member takes the fallback; an empty string from the page is kept as
// given.
std::string text_or(const json::Value& v, std::string_view key, std::string fallback) {
  const json::Value& m = member(v, key);
  return m.is_string() ? m.as_string() : fallback;
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag(const json::Value& v, std::string_view key) {
  const json::Value& m = member(v, key);
  return m.is_bool() && m.as_bool();
}

// What must survive until the user responds. `multiple` is remembered because it decides the shape
// of the answer: a list of paths or a single one.
struct Pending {
  std::unique_ptr<commands::Reply> reply;
  bool multiple;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes ownership back from the signal's data, so it is freed on every path. This relies on one
  // response per dialog.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    // Cancelling or closing is not an error: the page gets null, even where several files could be
    // chosen.
    pending->reply->resolve(json::Value(nullptr));
  } else if (pending->multiple) {
    json::Value list = json::Value::array();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) {
      list.push(std::string(static_cast<char*>(f->data)));
      // Each name is copied into the list and then freed here, because g_slist_free releases only
      // the list's nodes.
      g_free(f->data);
    }
    g_slist_free(files);
    pending->reply->resolve(std::move(list));
  } else {
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // GTK gives no name when the choice has no local path; that is answered with null, and g_free
    // accepts the null pointer.
    pending->reply->resolve(name != nullptr ? json::Value(std::string(name)) : json::Value(nullptr));
    g_free(name);
  }
  // Drops the reference that gtk_file_chooser_native_new returned, which kept the dialog alive
  // since it was opened.
  g_object_unref(dialog);
}

}  // namespace

void open_file_dialog(Host& host, const json::Value& args, std::unique_ptr<commands::Reply> reply) {
  const json::Value& options = member(args, "options");
  const bool directory = flag(options, "directory");
  const bool multiple = flag(options, "multiple");
  const std::string title = text_or(options, "title", directory ? "Choose a folder" : "Choose a file");
  // The button that takes the choice; GTK's own ("Open", "Select") where the page names none.
  const std::string accept = text_or(options, "acceptLabel", "");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), host.window(),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      accept.empty() ? nullptr : accept.c_str(), nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple ? TRUE : FALSE);
  const std::string start = text_or(options, "defaultPath", "");
  if (!start.empty()) {
    // An existing folder is opened itself; other paths are taken as a file to preselect within its
    // folder.
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    } else {
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), start.c_str());
    }
  }
  const json::Value& filters = member(options, "filters");
  if (filters.is_array()) {
    for (const auto& f : filters.items()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, text_or(f, "name", "Files").c_str());
      const json::Value& extensions = member(f, "extensions");
      if (extensions.is_array()) {
        for (const auto& e : extensions.items()) {
          // Extensions come without the dot: "png" becomes the pattern "*.png".
          if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.as_string()).c_str());
        }
      }
      // The chooser takes over the new filter's floating reference, so there is nothing to release
      // here.
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
  }
  // From here the response handler owns the reply, so it must be connected before the dialog is
  // shown.
  auto* pending = new Pending{std::move(reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Unlike open_file_dialog, this reads its settings straight from args, not from a nested
// "options".
void message_dialog(Host& host, const json::Value& args, std::unique_ptr<commands::Reply> reply) {
  const std::string kind = text_or(args, "kind", "info");
  const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                                                : GTK_MESSAGE_INFO;
  const json::Value& cancel = member(args, "cancelLabel");
  // The message goes in through "%s" so that a percent sign in it is shown as text. No stock
  // buttons are requested because the labelled ones are added below.
  GtkWidget* dialog = gtk_message_dialog_new(host.window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             text_or(args, "message", "").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_or(args, "title", host.app_manifest().product_name).c_str());
  // Without a cancelLabel the box has only the OK button.
  if (cancel.is_string()) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.as_string().c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(args, "okLabel", "OK").c_str(), GTK_RESPONSE_OK);
  auto* pending = new Pending{std::move(reply), false};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     // Only the OK button gives true; Cancel, Escape and closing the window all
                     // resolve to false.
                     p->reply->resolve(json::Value(response == GTK_RESPONSE_OK));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show_all(dialog);
}

}  // namespace orvane::shell
