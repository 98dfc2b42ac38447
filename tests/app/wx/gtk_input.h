// What a user does in the toolkit's own widgets, for the window checks: type into an edit through
// the entry's own key-binding signal, and answer a message box (OK or Yes, its default button),
// which the toolkit shows as a dialog of its own. The toolkit's functions are looked up in the running process, so the checks
// link no toolkit headers.
#pragma once

#include <dlfcn.h>
#include <glib-object.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/window_click.h"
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

using Widget = void*;

template <class F>
F Gtk(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

using wxcheck::ShownMessageBox;

// A label of the box and where it is.
struct Line {
    int y;
    int height;
    std::string text;
};

// The box's labels outside its buttons.
inline void CollectLines(Widget w, std::vector<Line>& lines) {
    struct Allocation {
        int x, y, width, height;
    };
    static auto labelType = Gtk<GType (*)()>("gtk_label_get_type");
    static auto buttonType = Gtk<GType (*)()>("gtk_button_get_type");
    static auto containerType = Gtk<GType (*)()>("gtk_container_get_type");
    static auto labelText = Gtk<const char* (*)(Widget)>("gtk_label_get_text");
    static auto children = Gtk<GList* (*)(Widget)>("gtk_container_get_children");
    static auto allocation = Gtk<void (*)(Widget, Allocation*)>("gtk_widget_get_allocation");
    auto* instance = static_cast<GTypeInstance*>(w);
    if (g_type_check_instance_is_a(instance, labelType())) {
        Allocation a{};
        allocation(w, &a);
        lines.push_back({a.y, a.height, labelText(w)});
        return;
    }
    if (g_type_check_instance_is_a(instance, buttonType()) || !g_type_check_instance_is_a(instance, containerType()))
        return;
    GList* list = children(w);
    for (GList* c = list; c; c = c->next) CollectLines(c->data, lines);
    g_list_free(list);
}

// The box's text. The box shows one label per line and leaves a line's height of room for an
// empty one: the gaps between the labels give the empty lines back.
inline std::string BoxText(Widget box) {
    std::vector<Line> lines;
    CollectLines(box, lines);
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.y < b.y; });
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            const Line& before = lines[i - 1];
            const int gap = lines[i].y - (before.y + before.height);
            const int empty = before.height > 0 ? (gap + before.height / 2) / before.height : 0;
            text += std::string(1 + std::max(0, empty), '\n');
        }
        text += lines[i].text;
    }
    return text;
}

inline gboolean AnswerWhenShown(gpointer data) {
    static auto title = Gtk<const char* (*)(Widget)>("gtk_window_get_title");
    static auto activateDefault = Gtk<gboolean (*)(Widget)>("gtk_window_activate_default");
    auto* watch = static_cast<BoxWatch*>(data);
    Widget box = ShownMessageBox();
    if (!box || !title || !activateDefault) {
        if (--watch->ticksLeft > 0) return G_SOURCE_CONTINUE;
        delete watch;
        return G_SOURCE_REMOVE;  // the check finds the box unanswered
    }
    watch->seen->text = BoxText(box);
    const char* caption = title(box);
    watch->seen->title = caption ? caption : "";
    // OK and Yes are the boxes' default buttons: Enter's answer.
    watch->seen->answered = (watch->response == kResponseOk || watch->response == kResponseYes) && activateDefault(box);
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
