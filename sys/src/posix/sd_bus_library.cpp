// The session bus library (libsystemd), loaded when the notification-area
// helper first talks to the bus: the command line and the window never do,
// and libsystemd with the libraries it needs would otherwise be loaded and
// linked by every start of the program. The code that talks D-Bus keeps
// calling sd-bus as <systemd/sd-bus.h> declares it; these definitions pass
// each call on to the library.
#include "sys/src/posix/sd_bus_library.hpp"

#include <cerrno>
#include <cstdarg>
#include <type_traits>

#include <systemd/sd-bus.h>

#include "sys/src/shared_library.hpp"

namespace kvx::sys {
namespace {

SharedLibrary& library() {
  static SharedLibrary bus("libsystemd.so.0");
  return bus;
}

// What a call returns when the library is not there: the bus calls' own
// negative error number, or no object. Only opening a bus meets it in
// practice, as nothing else is called without an open bus.
template <typename R>
R missing() {
  if constexpr (std::is_same_v<R, int>)
    return -ELIBACC;
  else if constexpr (!std::is_void_v<R>)
    return R{};
}

template <typename F>
F* real(const char* name) {
  return library().function<F>(name);
}

}  // namespace

std::string session_bus_library_error() {
  return library().error();
}

}  // namespace kvx::sys

// The version of the vtable layout that this program's vtables are written
// in (SD_BUS_VTABLE_START points at it); the library only checks that the
// pointer is set.
extern "C" {
extern const unsigned sd_bus_object_vtable_format;
const unsigned sd_bus_object_vtable_format = 242;
}

#define KVX_SD_BUS(ret, name, params, args)                             \
  ret name params {                                                     \
    static auto* const forward = kvx::sys::real<decltype(name)>(#name); \
    if (!forward) return kvx::sys::missing<ret>();                      \
    return forward args;                                                \
  }

KVX_SD_BUS(int, sd_bus_add_match,
           (sd_bus * bus, sd_bus_slot** slot, const char* match, sd_bus_message_handler_t callback,
            void* userdata),
           (bus, slot, match, callback, userdata))
KVX_SD_BUS(int, sd_bus_add_object_vtable,
           (sd_bus * bus, sd_bus_slot** slot, const char* path, const char* interface,
            const sd_bus_vtable* vtable, void* userdata),
           (bus, slot, path, interface, vtable, userdata))
KVX_SD_BUS(int, sd_bus_call_async,
           (sd_bus * bus, sd_bus_slot** slot, sd_bus_message* m, sd_bus_message_handler_t callback,
            void* userdata, uint64_t usec),
           (bus, slot, m, callback, userdata, usec))
KVX_SD_BUS(int, sd_bus_flush, (sd_bus * bus), (bus))
KVX_SD_BUS(sd_bus*, sd_bus_flush_close_unref, (sd_bus * bus), (bus))
KVX_SD_BUS(int, sd_bus_get_events, (sd_bus * bus), (bus))
KVX_SD_BUS(int, sd_bus_get_fd, (sd_bus * bus), (bus))
KVX_SD_BUS(int, sd_bus_get_timeout, (sd_bus * bus, uint64_t* timeout_usec), (bus, timeout_usec))
KVX_SD_BUS(int, sd_bus_message_append_array,
           (sd_bus_message * m, char type, const void* ptr, size_t size), (m, type, ptr, size))
KVX_SD_BUS(int, sd_bus_message_close_container, (sd_bus_message * m), (m))
KVX_SD_BUS(int, sd_bus_message_enter_container,
           (sd_bus_message * m, char type, const char* contents), (m, type, contents))
KVX_SD_BUS(int, sd_bus_message_exit_container, (sd_bus_message * m), (m))
KVX_SD_BUS(const sd_bus_error*, sd_bus_message_get_error, (sd_bus_message * m), (m))
KVX_SD_BUS(const char*, sd_bus_message_get_sender, (sd_bus_message * m), (m))
KVX_SD_BUS(int, sd_bus_message_new_method_call,
           (sd_bus * bus, sd_bus_message** m, const char* destination, const char* path,
            const char* interface, const char* member),
           (bus, m, destination, path, interface, member))
KVX_SD_BUS(int, sd_bus_message_new_method_return, (sd_bus_message * call, sd_bus_message** m),
           (call, m))
KVX_SD_BUS(int, sd_bus_message_open_container,
           (sd_bus_message * m, char type, const char* contents), (m, type, contents))
KVX_SD_BUS(int, sd_bus_message_read_array,
           (sd_bus_message * m, char type, const void** ptr, size_t* size), (m, type, ptr, size))
KVX_SD_BUS(int, sd_bus_message_read_basic, (sd_bus_message * m, char type, void* p), (m, type, p))
KVX_SD_BUS(int, sd_bus_message_read_strv, (sd_bus_message * m, char*** l), (m, l))
KVX_SD_BUS(sd_bus_message*, sd_bus_message_ref, (sd_bus_message * m), (m))
KVX_SD_BUS(int, sd_bus_message_skip, (sd_bus_message * m, const char* types), (m, types))
KVX_SD_BUS(sd_bus_message*, sd_bus_message_unref, (sd_bus_message * m), (m))
KVX_SD_BUS(int, sd_bus_new, (sd_bus * *ret), (ret))
KVX_SD_BUS(int, sd_bus_open_user, (sd_bus * *ret), (ret))
KVX_SD_BUS(int, sd_bus_process, (sd_bus * bus, sd_bus_message** r), (bus, r))
KVX_SD_BUS(int, sd_bus_release_name, (sd_bus * bus, const char* name), (bus, name))
KVX_SD_BUS(int, sd_bus_request_name, (sd_bus * bus, const char* name, uint64_t flags),
           (bus, name, flags))
KVX_SD_BUS(int, sd_bus_send, (sd_bus * bus, sd_bus_message* m, uint64_t* cookie), (bus, m, cookie))
KVX_SD_BUS(int, sd_bus_set_address, (sd_bus * bus, const char* address), (bus, address))
KVX_SD_BUS(int, sd_bus_set_bus_client, (sd_bus * bus, int b), (bus, b))
KVX_SD_BUS(sd_bus_slot*, sd_bus_slot_unref, (sd_bus_slot * slot), (slot))
KVX_SD_BUS(int, sd_bus_start, (sd_bus * bus), (bus))
KVX_SD_BUS(int, sd_bus_wait, (sd_bus * bus, uint64_t timeout_usec), (bus, timeout_usec))

// The calls with a format and its values pass them on as a va_list to the
// library's own va_list forms.

int sd_bus_call_method_async(sd_bus* bus, sd_bus_slot** slot, const char* destination,
                             const char* path, const char* interface, const char* member,
                             sd_bus_message_handler_t callback, void* userdata, const char* types,
                             ...) {
  static auto* const forward =
      kvx::sys::real<decltype(sd_bus_call_method_asyncv)>("sd_bus_call_method_asyncv");
  if (!forward) return -ELIBACC;
  va_list ap;
  va_start(ap, types);
  const int r =
      forward(bus, slot, destination, path, interface, member, callback, userdata, types, ap);
  va_end(ap);
  return r;
}

int sd_bus_emit_signal(sd_bus* bus, const char* path, const char* interface, const char* member,
                       const char* types, ...) {
  static auto* const forward = kvx::sys::real<decltype(sd_bus_emit_signalv)>("sd_bus_emit_signalv");
  if (!forward) return -ELIBACC;
  va_list ap;
  va_start(ap, types);
  const int r = forward(bus, path, interface, member, types, ap);
  va_end(ap);
  return r;
}

int sd_bus_error_setf(sd_bus_error* e, const char* name, const char* format, ...) {
  static auto* const forward = kvx::sys::real<decltype(sd_bus_error_setfv)>("sd_bus_error_setfv");
  if (!forward) return -ELIBACC;
  va_list ap;
  va_start(ap, format);
  const int r = forward(e, name, format, ap);
  va_end(ap);
  return r;
}

int sd_bus_message_append(sd_bus_message* m, const char* types, ...) {
  static auto* const forward =
      kvx::sys::real<decltype(sd_bus_message_appendv)>("sd_bus_message_appendv");
  if (!forward) return -ELIBACC;
  va_list ap;
  va_start(ap, types);
  const int r = forward(m, types, ap);
  va_end(ap);
  return r;
}

int sd_bus_message_read(sd_bus_message* m, const char* types, ...) {
  static auto* const forward =
      kvx::sys::real<decltype(sd_bus_message_readv)>("sd_bus_message_readv");
  if (!forward) return -ELIBACC;
  va_list ap;
  va_start(ap, types);
  const int r = forward(m, types, ap);
  va_end(ap);
  return r;
}

int sd_bus_reply_method_return(sd_bus_message* call, const char* types, ...) {
  static auto* const forward =
      kvx::sys::real<decltype(sd_bus_reply_method_returnv)>("sd_bus_reply_method_returnv");
  if (!forward) return -ELIBACC;
  va_list ap;
  va_start(ap, types);
  const int r = forward(call, types, ap);
  va_end(ap);
  return r;
}
