// The floor under wxWidgets: plain GTK 3 with Tollaby's five controls, and a
// GTK message box on the first button, for comparing start-up and latency.

#include <gtk/gtk.h>

// main builds one window, connects its signals and enters the GTK loop. A click on the first
// button runs greet, which reaches the entry through the window passed as user data. Closing the
// window or pressing the second button destroys it, which ends the loop.
static void greet(GtkButton*, gpointer user_data)
{
    GtkWidget* window = GTK_WIDGET(user_data);
    GtkEntry* entry = GTK_ENTRY(g_object_get_data(G_OBJECT(window), "entry"));
    // The name goes in as an argument, so a percent sign in it shows as typed.
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL,
                                            GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                            "Vážený pan %s", gtk_entry_get_text(entry));
    gtk_window_set_title(GTK_WINDOW(box), "Oslovení");
    // Runs a nested loop until the box is answered, and leaves the box for the caller to destroy.
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* grid = gtk_grid_new();
    GtkWidget* prompt = gtk_label_new("Zadej své jméno:");
    GtkWidget* entry = gtk_entry_new();
    GtkWidget* woman = gtk_check_button_new_with_label("Žena");
    GtkWidget* greetButton = gtk_button_new_with_label("Klikni si");
    GtkWidget* away = gtk_button_new_with_label("Pryč");

    gtk_grid_attach(GTK_GRID(grid), prompt, 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), entry, 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), woman, 0, 1, 2, 1);
    gtk_grid_attach(GTK_GRID(grid), greetButton, 0, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), away, 1, 2, 1, 1);
    gtk_container_add(GTK_CONTAINER(window), grid);

    // Under the same key greet looks up; the window's widget tree keeps the entry alive.
    g_object_set_data(G_OBJECT(window), "entry", entry);
    g_signal_connect(greetButton, "clicked", G_CALLBACK(greet), window);
    // Swapped, so the window, not the button, is destroyed.
    g_signal_connect_swapped(away, "clicked", G_CALLBACK(gtk_widget_destroy), window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
