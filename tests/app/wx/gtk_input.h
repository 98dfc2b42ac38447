// What a user does in the toolkit's own widgets, for the window checks: type into an edit through
// the entry's own key-binding signal, and answer a message box, which the toolkit shows as a
// dialog of its own. The toolkit's functions are looked up in the running process, so the checks
// link no toolkit headers.
#pragma once

#include <dlfcn.h>
#include <glib-object.h>

#include <string>

#include "ui/wx_backend.h"

namespace gtkinput {

// The toolkit's answers of a message box.
constexpr int kResponseOk = -5;
constexpr int kResponseYes = -8;

// Text inserted where the cursor is in the edit `id`, as typing it would.
inline bool TypeInto(HWND dialog, int id, const char* text) {
    void* entry = ui::NativeControlWidget(dialog, id);
    if (!entry) return false;
    g_signal_emit_by_name(entry, "insert-at-cursor", text);
    return true;
}

struct ShownBox {
    bool answered = false;
    std::string title;
    std::string text;
};

namespace detail {

struct BoxWatch {
    int response;
    ShownBox* seen;
    int ticksLeft;
};

// The shown message box of the toolkit, NULL when none is up.
inline void* ShownMessageBox() {
    using Widget = void*;
    static auto toplevels = reinterpret_cast<GList* (*)()>(dlsym(RTLD_DEFAULT, "gtk_window_list_toplevels"));
    static auto visible = reinterpret_cast<gboolean (*)(Widget)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_visible"));
    static auto boxType = reinterpret_cast<GType (*)()>(dlsym(RTLD_DEFAULT, "gtk_message_dialog_get_type"));
    if (!toplevels || !visible || !boxType) return nullptr;
    Widget box = nullptr;
    GList* windows = toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (g_type_check_instance_is_a(static_cast<GTypeInstance*>(w->data), boxType()) && visible(w->data))
            box = w->data;
    }
    g_list_free(windows);
    return box;
}

inline gboolean AnswerWhenShown(gpointer data) {
    using Widget = void*;
    static auto title = reinterpret_cast<const char* (*)(Widget)>(dlsym(RTLD_DEFAULT, "gtk_window_get_title"));
    static auto respond = reinterpret_cast<void (*)(Widget, int)>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    auto* watch = static_cast<BoxWatch*>(data);
    Widget box = ShownMessageBox();
    if (!box || !title || !respond) {
        if (--watch->ticksLeft > 0) return G_SOURCE_CONTINUE;
        delete watch;
        return G_SOURCE_REMOVE;  // the check finds the box unanswered
    }
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    watch->seen->text = text ? text : "";
    g_free(text);
    const char* caption = title(box);
    watch->seen->title = caption ? caption : "";
    watch->seen->answered = true;
    respond(box, watch->response);
    delete watch;
    return G_SOURCE_REMOVE;
}

}  // namespace detail

// Answers the next message box the toolkit shows, within 20 seconds, with `response`, noting its
// title and text in `seen`. The box runs the toolkit's own loop, where the layer's posted work
// may not run; a timer of the toolkit's main loop runs in every loop.
inline void AnswerNextMessageBox(int response, ShownBox* seen) {
    g_timeout_add(10, detail::AnswerWhenShown, new detail::BoxWatch{response, seen, 2000});
}

}  // namespace gtkinput
