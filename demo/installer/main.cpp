// The demo update: the installer that the demo panel streams to the shell and hands over
// to. It stands in for a real new version: it only opens a window saying that it ran, and
// which file it was started as, and ends when that window is closed.
#include <gtk/gtk.h>

#include <string>

namespace {

constexpr const char* kTitle = "Quelt-plotmark demo update";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // The widgets belong to the window, which GTK destroys when it is closed.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), 460, 180);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 24);
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkWidget* headline = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(headline), "<span size='x-large' weight='bold'>The update ran.</span>");
  gtk_box_pack_start(GTK_BOX(box), headline, FALSE, FALSE, 0);

  std::string started_as = std::string("Started as ") + (argc > 0 ? argv[0] : "?");
  GtkWidget* detail = gtk_label_new(started_as.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(detail), TRUE);
  gtk_box_pack_start(GTK_BOX(box), detail, FALSE, FALSE, 0);

  GtkWidget* note = gtk_label_new("The shell handed over to this program and closed itself.");
  gtk_box_pack_start(GTK_BOX(box), note, FALSE, FALSE, 0);

  GtkWidget* close = gtk_button_new_with_label("Close");
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), window);
  gtk_box_pack_end(GTK_BOX(box), close, FALSE, FALSE, 0);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
