#include "shell/resize_edges.hpp"

namespace orvane::shell {

namespace {

// How far into the window an edge reaches, and how far along each side a corner does.
constexpr int kEdge = 5;
constexpr int kCorner = 14;

struct Grip {
  GdkWindowEdge edge;
  const char* cursor;
  GtkAlign halign;
  GtkAlign valign;
  int width;  // -1: along the whole side
  int height;
};

// Corners last: they lie over the ends of the edges.
constexpr Grip kGrips[] = {
    {GDK_WINDOW_EDGE_NORTH, "n-resize", GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kEdge},
    {GDK_WINDOW_EDGE_SOUTH, "s-resize", GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kEdge},
    {GDK_WINDOW_EDGE_WEST, "w-resize", GTK_ALIGN_START, GTK_ALIGN_FILL, kEdge, -1},
    {GDK_WINDOW_EDGE_EAST, "e-resize", GTK_ALIGN_END, GTK_ALIGN_FILL, kEdge, -1},
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize", GTK_ALIGN_START, GTK_ALIGN_START, kCorner, kCorner},
    {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize", GTK_ALIGN_END, GTK_ALIGN_START, kCorner, kCorner},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize", GTK_ALIGN_START, GTK_ALIGN_END, kCorner, kCorner},
    {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize", GTK_ALIGN_END, GTK_ALIGN_END, kCorner, kCorner},
};

const Grip* grip_of(GtkWidget* box) {
  return static_cast<const Grip*>(g_object_get_data(G_OBJECT(box), "orvane-grip"));
}

void on_realize(GtkWidget* box, gpointer) {
  GdkWindow* window = gtk_widget_get_window(box);
  GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(box), grip_of(box)->cursor);
  if (window != nullptr && cursor != nullptr) gdk_window_set_cursor(window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

gboolean on_press(GtkWidget* box, GdkEventButton* event, gpointer window) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(window), grip_of(box)->edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer grips) {
  const bool whole = (event->new_window_state &
                      (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) != 0;
  for (GList* l = static_cast<GList*>(grips); l != nullptr; l = l->next) {
    gtk_widget_set_visible(GTK_WIDGET(l->data), whole ? FALSE : TRUE);
  }
  return FALSE;
}

}  // namespace

GtkWidget* with_resize_edges(GtkWindow* window, GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  GList* grips = nullptr;
  for (const Grip& grip : kGrips) {
    GtkWidget* box = gtk_event_box_new();
    // An input-only window of its own, above the web view's, so the view never sees the pointer
    // there and never changes its shape.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_event_box_set_above_child(GTK_EVENT_BOX(box), TRUE);
    gtk_widget_set_halign(box, grip.halign);
    gtk_widget_set_valign(box, grip.valign);
    gtk_widget_set_size_request(box, grip.width, grip.height);
    g_object_set_data(G_OBJECT(box), "orvane-grip", const_cast<Grip*>(&grip));
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(box, "realize", G_CALLBACK(on_realize), nullptr);
    g_signal_connect(box, "button-press-event", G_CALLBACK(on_press), window);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), box, FALSE);
    grips = g_list_prepend(grips, box);
  }
  // The list lives as long as the overlay, which lives as long as the window.
  g_signal_connect_data(window, "window-state-event", G_CALLBACK(on_window_state), grips,
                        +[](gpointer list, GClosure*) { g_list_free(static_cast<GList*>(list)); },
                        static_cast<GConnectFlags>(0));
  return overlay;
}

}  // namespace orvane::shell
