/*
 * Deleters that let std::unique_ptr adopt a GObject reference, g_malloc'd memory or a GError, and
 * release each with its GLib free function when the pointer goes; wrapping adds no reference.
 */
#pragma once
// Owning pointers for GObject references and GLib-allocated memory.
#include <memory>

#include <glib-object.h>

namespace zv::webview {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace zv::webview
