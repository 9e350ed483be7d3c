#pragma once
// Ownership of GLib and GObject resources: one unique_ptr family with the right deleters,
// so no path that returns early can leak or double-free a reference.

#include <glib-object.h>

#include <memory>
#include <string>

namespace quelt::host {

// Releases a C resource with Release, skipping null: the deleter of every pointer below.
template <auto Release>
struct CRelease {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p != nullptr) Release(p);
  }
};
// A C resource owned by a unique_ptr and released with Release: `CPtr<GUri, g_uri_unref>`.
template <class T, auto Release>
using CPtr = std::unique_ptr<T, CRelease<Release>>;

template <class T>
using GObjectPtr = CPtr<T, g_object_unref>;
using GCharPtr = CPtr<gchar, g_free>;
using GBytesPtr = CPtr<GBytes, g_bytes_unref>;
using GVariantPtr = CPtr<GVariant, g_variant_unref>;

// Collects a GError out-parameter: `GErrorSlot err; f(..., err.out()); if (err) ...`.
class GErrorSlot {
 public:
  GError** out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  std::string message() const { return raw_ != nullptr ? raw_->message : ""; }
  ~GErrorSlot() {
    if (raw_ != nullptr) g_error_free(raw_);
  }

 private:
  GError* raw_ = nullptr;
};

// Connects handler to the signal with its own copy of data, freed with the connection.
template <class T>
gulong connect_with(gpointer instance, const char* signal, GCallback handler, T data) {
  return g_signal_connect_data(instance, signal, handler, new T(std::move(data)),
                               [](gpointer p, GClosure*) { delete static_cast<T*>(p); }, GConnectFlags(0));
}

// Bytes that hold s's own storage, freed with them: a long text handed on without a copy.
inline GBytesPtr bytes_of(std::string s) {
  auto* owned = new std::string(std::move(s));
  return GBytesPtr(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
}

inline std::string take_string(gchar* s) {
  GCharPtr owned(s);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace quelt::host
