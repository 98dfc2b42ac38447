// The window checks' click: the dialog layer's Click, refused while a message box of this process
// is up. The box runs a loop of its own above the dialog's: a click under it reaches a window the
// user could not click, and what the check then waits for comes only once someone answers the
// box. Such a box is always one the check did not expect (a key meant for another window opened
// it): the check fails at once, naming the box, instead of waiting for its deadline.
//
// The toolkit's functions are looked up in the running process, so the checks link no toolkit
// headers. Main thread only.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "ui/headless.h"

namespace wxcheck {

template <class F>
F Gtk(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The shown message box, NULL when none is up: the box runs modally in the toolkit's sense, which
// the dialog layer's own windows never do.
inline void* ShownMessageBox() {
    struct List {
        void* data;
        List* next;
        List* prev;
    };
    static auto toplevels = Gtk<List* (*)()>("gtk_window_list_toplevels");
    static auto visible = Gtk<int (*)(void*)>("gtk_widget_get_visible");
    static auto modal = Gtk<int (*)(void*)>("gtk_window_get_modal");
    static auto freeList = Gtk<void (*)(List*)>("g_list_free");
    if (!toplevels || !visible || !modal || !freeList) return nullptr;
    void* box = nullptr;
    List* windows = toplevels();
    for (List* w = windows; w; w = w->next) {
        if (visible(w->data) && modal(w->data)) box = w->data;
    }
    freeList(windows);
    return box;
}

inline bool Click(HWND dialog, int id) {
    if (void* box = ShownMessageBox()) {
        static auto title = Gtk<const char* (*)(void*)>("gtk_window_get_title");
        const char* caption = title ? title(box) : nullptr;
        ADD_FAILURE() << "a click on control " << id << " while the message box \"" << (caption ? caption : "")
                      << "\" is up: refused";
        return false;
    }
    return ui::headless::Click(dialog, id);
}

}  // namespace wxcheck
