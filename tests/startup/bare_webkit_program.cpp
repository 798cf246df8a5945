// A program that links WebKitGTK and GTK and nothing else, and ends at once: what the dynamic
// loader does for it before main() is the least any WebKitGTK program's start can cost.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main() {
  // Both libraries are used, so that neither is dropped from the program's needed libraries.
  return webkit_get_major_version() > 0 && gtk_get_major_version() > 0 ? 0 : 1;
}
