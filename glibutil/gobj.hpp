#pragma once
// Ownership of GLib and GObject resources: one unique_ptr family with the right deleters,
// so no path that returns early can leak or double-free a reference.

#include <glib-object.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

namespace detail {
template <class F, class Signature>
struct SignalTrampoline;
template <class F, class R, class... A>
struct SignalTrampoline<F, R(A...)> {
  static R call(A... args, gpointer data) { return (*static_cast<F*>(data))(args...); }
};
template <class Member>
struct CallSignature;
template <class C, class R, class... A>
struct CallSignature<R (C::*)(A...) const> {
  using type = R(A...);
};
template <class C, class R, class... A>
struct CallSignature<R (C::*)(A...)> {
  using type = R(A...);
};
}  // namespace detail

// Connects f, a callable that takes the signal's arguments without the user data, to the
// signal: f is kept with the connection and destroyed with it. The one way a handler here
// carries C++ state: `connect_signal(button, "clicked", [this](GtkButton*) { ... })`.
template <class F>
gulong connect_signal(gpointer instance, const char* signal, F f, bool after = false) {
  using Signature = typename detail::CallSignature<decltype(&F::operator())>::type;
  return g_signal_connect_data(instance, signal, G_CALLBACK((&detail::SignalTrampoline<F, Signature>::call)),
                               new F(std::move(f)), [](gpointer p, GClosure*) { delete static_cast<F*>(p); },
                               after ? G_CONNECT_AFTER : GConnectFlags(0));
}

// Connections to signals of several objects, cut together by disconnect_all() or when the
// set goes. Each object is held until then, so cutting never reaches a freed one.
class SignalSet {
 public:
  SignalSet() = default;
  SignalSet(const SignalSet&) = delete;
  SignalSet& operator=(const SignalSet&) = delete;
  ~SignalSet() { disconnect_all(); }

  template <class F>
  gulong connect(gpointer instance, const char* signal, F f, bool after = false) {
    const gulong id = connect_signal(instance, signal, std::move(f), after);
    held_.push_back({GObjectPtr<GObject>(G_OBJECT(g_object_ref(instance))), id});
    return id;
  }

  void disconnect_all() {
    // Taken first: a handler that runs while it is cut may reach the set again.
    std::vector<Held> held = std::move(held_);
    held_.clear();
    for (Held& h : held) {
      if (g_signal_handler_is_connected(h.object.get(), h.id)) g_signal_handler_disconnect(h.object.get(), h.id);
    }
  }

 private:
  struct Held {
    GObjectPtr<GObject> object;
    gulong id = 0;
  };
  std::vector<Held> held_;
};

// The name under which a T is kept on an object: `constexpr ObjectKey<Question> kQuestion{"..."}`.
template <class T>
struct ObjectKey {
  const char* name;
};

// Makes a T from args and keeps it on object, destroyed with the object (or when another T
// takes the key). Returns it.
template <class T, class... A>
T& attach(gpointer object, ObjectKey<T> key, A&&... args) {
  T* made;
  if constexpr (std::is_constructible_v<T, A...>) {
    made = new T(std::forward<A>(args)...);
  } else {
    made = new T{std::forward<A>(args)...};
  }
  g_object_set_data_full(G_OBJECT(object), key.name, made, [](gpointer p) { delete static_cast<T*>(p); });
  return *made;
}

// The T kept on object under key; null when there is none.
template <class T>
T* attached(gpointer object, ObjectKey<T> key) {
  return object != nullptr ? static_cast<T*>(g_object_get_data(G_OBJECT(object), key.name)) : nullptr;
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
