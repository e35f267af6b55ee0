#include "DesktopServices.h"

namespace choc::ui::helper {

namespace {

enum TargetInfo : guint { textTarget = 1, uriTarget, gnomeCopiedFilesTarget };

constexpr const char* genericIconName = "text-x-generic";
constexpr int dragButton = 1;

std::string fileUri(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

// The image as a pixbuf; bytes that are no image give a transparent pixel, so the drag shows nothing.
GdkPixbuf* iconFrom(const std::vector<std::uint8_t>& image) {
    if (image.empty())
        return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, image.data(), image.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader))
            icon = GDK_PIXBUF(g_object_ref(loaded));
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    if (!icon) {
        icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
        gdk_pixbuf_fill(icon, 0);
    }
    return icon;
}

void setBytes(GtkSelectionData* data, const std::string& bytes) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(bytes.data()),
                           static_cast<gint>(bytes.size()));
}

} // namespace

DesktopServices::DesktopServices(GtkWidget* dragSource) : dragSource(dragSource) {
    g_signal_connect(dragSource, "drag-begin", G_CALLBACK(&DesktopServices::onDragBegin), this);
    g_signal_connect(dragSource, "drag-data-get", G_CALLBACK(&DesktopServices::onDragDataGet), this);
}

DesktopServices::~DesktopServices() {
    g_signal_handlers_disconnect_by_data(dragSource, this);
    if (ownsClipboard) {
        GtkClipboard* clipboard = gtk_widget_get_clipboard(dragSource, GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_store(clipboard);   // a clipboard manager, where one runs, keeps the file
        gtk_clipboard_clear(clipboard);   // no answers from a gone object
    }
    if (dragIcon)
        g_object_unref(dragIcon);
}

bool DesktopServices::startTextDrag(const std::string& text, const std::vector<std::uint8_t>& image) {
    dragText = text;
    dragUri.clear();
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(targets, textTarget);
    return beginDrag(targets, image);
}

bool DesktopServices::startFileDrag(const std::string& absolutePath, const std::vector<std::uint8_t>& image) {
    dragUri = fileUri(absolutePath);
    dragText.clear();
    if (dragUri.empty())
        return false;
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, uriTarget);
    return beginDrag(targets, image);
}

bool DesktopServices::beginDrag(GtkTargetList* targets, const std::vector<std::uint8_t>& image) {
    if (dragIcon)
        g_object_unref(dragIcon);
    dragIcon = iconFrom(image);
    // No event started it here: GTK takes the pointer as it is, with the button the page saw pressed.
    GdkDragContext* context = gtk_drag_begin_with_coordinates(dragSource, targets, GDK_ACTION_COPY, dragButton, nullptr, -1, -1);
    gtk_target_list_unref(targets);
    return context != nullptr;
}

void DesktopServices::onDragBegin(GtkWidget*, GdkDragContext* context, gpointer self) {
    auto& services = *static_cast<DesktopServices*>(self);
    if (services.dragIcon)
        gtk_drag_set_icon_pixbuf(context, services.dragIcon, 0, 0);
    else
        gtk_drag_set_icon_name(context, genericIconName, 16, 16);
}

void DesktopServices::onDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer self) {
    auto& services = *static_cast<DesktopServices*>(self);
    if (info == textTarget)
        gtk_selection_data_set_text(data, services.dragText.c_str(), static_cast<gint>(services.dragText.size()));
    else if (info == uriTarget)
        setBytes(data, services.dragUri + "\r\n");
}

bool DesktopServices::copyFileToClipboard(const std::string& absolutePath) {
    const auto uri = fileUri(absolutePath);
    if (uri.empty())
        return false;
    static const GtkTargetEntry targets[] = {
        { const_cast<gchar*>("text/uri-list"), 0, uriTarget },
        { const_cast<gchar*>("x-special/gnome-copied-files"), 0, gnomeCopiedFilesTarget },
    };
    GtkClipboard* clipboard = gtk_widget_get_clipboard(dragSource, GDK_SELECTION_CLIPBOARD);
    clipboardUri = uri;
    if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), &DesktopServices::onClipboardGet,
                                     &DesktopServices::onClipboardClear, this))
        return false;
    ownsClipboard = true;
    gtk_clipboard_set_can_store(clipboard, targets, G_N_ELEMENTS(targets));
    return true;
}

void DesktopServices::onClipboardGet(GtkClipboard*, GtkSelectionData* data, guint info, gpointer self) {
    auto* services = static_cast<DesktopServices*>(self);
    if (info == uriTarget)
        setBytes(data, services->clipboardUri + "\r\n");
    else if (info == gnomeCopiedFilesTarget)
        setBytes(data, "copy\n" + services->clipboardUri);
}

} // namespace choc::ui::helper
