#pragma once
// What the plug-in asks of the desktop through the view's GTK: drags of text or of a file out of the
// view, and a file on the clipboard (as file managers copy one: text/uri-list and
// x-special/gnome-copied-files). The clipboard's content lives as long as this process unless a
// clipboard manager takes it over on exit.

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <vector>

namespace choc::ui::helper {

class DesktopServices {
public:
    // dragSource: the window the drags start from.
    explicit DesktopServices(GtkWidget* dragSource);
    ~DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    // True when a drag began. The image is an image file's bytes: empty gives a generic icon, bytes
    // that are no image a drag without a picture.
    bool startTextDrag(const std::string& text, const std::vector<std::uint8_t>& image);
    bool startFileDrag(const std::string& absolutePath, const std::vector<std::uint8_t>& image);
    bool copyFileToClipboard(const std::string& absolutePath);

private:
    bool beginDrag(GtkTargetList* targets, const std::vector<std::uint8_t>& image);
    static void onDragBegin(GtkWidget*, GdkDragContext* context, gpointer self);
    static void onDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer self);
    static void onClipboardGet(GtkClipboard*, GtkSelectionData* data, guint info, gpointer self);
    static void onClipboardClear(GtkClipboard*, gpointer self) { static_cast<DesktopServices*>(self)->ownsClipboard = false; }

    GtkWidget* dragSource;
    std::string dragText;
    std::string dragUri;
    GdkPixbuf* dragIcon = nullptr;   // null: the generic icon
    std::string clipboardUri;
    bool ownsClipboard = false;
};

} // namespace choc::ui::helper
