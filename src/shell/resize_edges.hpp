#pragma once

#include <gtk/gtk.h>

namespace orvane::shell {

// The window has no decorations, so nothing of the window manager's lets it be resized from its
// border. Thin strips along its four edges and squares at its corners, laid over `content`,
// give the pointer the shape of each edge and start the window manager's resize from there on a
// press of the first button. They are left out while the window is maximised or fullscreen.
// Answers the widget to put into the window in place of `content`.
GtkWidget* with_resize_edges(GtkWindow* window, GtkWidget* content);

}  // namespace orvane::shell
