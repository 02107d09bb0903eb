// The JSON writer behind every file the program writes into its data folder
// (settings, state, the unattended report). One layout for all of them:
// two spaces of indentation per level, every key and array element on a
// line of its own, "key": value, [] and {} for empty containers and no line
// break after the final brace. Texts keep "/" and non-ASCII characters as
// their UTF-8 bytes; only the quote, the backslash and control characters
// are escaped.
//
// Two ways to use it:
// - the builder: begin_object / key / value calls / end_object, then finish;
// - the field tables of the reader (json::Record<T>, json::Enum<E>):
//   `write_value(w, record)` writes a record with its fields in table order,
//   so a record's reading and writing are described in one place. A record
//   may list keys that are left out when their optional value is none:
//     static constexpr std::array<std::string_view, 1> omit_when_none = {"reg_key"};
//
// A value that JSON cannot hold (a float that is not finite, a text that is
// not UTF-8) does not end up in the output: the writer notes the first such
// value and `finish` gives an error instead of a text.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/datetime.hpp"
#include "core/src/json.hpp"
#include "core/src/version.hpp"

namespace kvx::json {

class Writer {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next entry of the current object; its value follows.
  void key(std::string_view name);

  void string(std::string_view text);
  void boolean(bool value);
  void integer(int64_t value);
  void unsigned_integer(uint64_t value);
  // The shortest decimal that reads back as the same 32-bit float; a whole
  // value keeps ".0".
  void f32(float value);
  void null();
  // RFC 3339 in UTC with the letter Z.
  void date_time(const DateTime& value);

  // The whole text, or the error of the first value that could not be
  // written. Every container must have been closed.
  Result<std::string> finish() &&;

 private:
  struct Level {
    bool object = false;
    size_t entries = 0;
  };
  // Starts a value: after its key inside an object, or on a new line of its
  // own inside an array.
  void before_value();
  void new_line();
  void note_error(std::string message);
  std::string where() const;

  std::string out_;
  std::vector<Level> levels_;
  std::string last_key_;
  bool after_key_ = false;
  std::optional<std::string> error_;
};

// Appends a JSON string literal (quotes included) to `out`. The text must be
// valid UTF-8.
void append_quoted(std::string& out, std::string_view text);

// The shortest decimal form of a finite float that reads back as the same
// value, with ".0" kept on whole values ("1.0", "1.25", "0.9").
std::string f32_text(float value);

// ---- Writing typed values -----------------------------------------------

template <class T, class = void>
struct Encoder;  // how one type is written

template <class T>
void write_value(Writer& w, const T& value) {
  Encoder<T>::write(w, value);
}

template <>
struct Encoder<std::string> {
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Encoder<bool> {
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class T>
struct Encoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void write(Writer& w, T v) {
    if constexpr (std::is_unsigned_v<T>)
      w.unsigned_integer(v);
    else
      w.integer(v);
  }
};

template <>
struct Encoder<float> {
  static void write(Writer& w, float v) { w.f32(v); }
};

template <>
struct Encoder<DateTime> {
  static void write(Writer& w, const DateTime& v) { w.date_time(v); }
};

template <>
struct Encoder<Version> {
  static void write(Writer& w, const Version& v) { w.string(v.to_string()); }
};

template <class T>
struct Encoder<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      write_value(w, *v);
    else
      w.null();
  }
};

template <class T>
struct Encoder<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) write_value(w, e);
    w.end_array();
  }
};

// Maps from texts: entries in the byte order of their keys, which is the
// order of std::map<std::string, ...>.
template <class V>
struct Encoder<std::map<std::string, V>> {
  static void write(Writer& w, const std::map<std::string, V>& v) {
    w.begin_object();
    for (const auto& [k, value] : v) {
      w.key(k);
      write_value(w, value);
    }
    w.end_object();
  }
};

// Enumerations through their reading table: the first text given for a
// value is the one written.
template <class E>
struct Encoder<E, std::enable_if_t<std::is_enum_v<E>>> {
  static void write(Writer& w, E v) { w.string(enum_text(v)); }
};

namespace detail {
template <class T>
constexpr bool omitted_when_none(std::string_view key) {
  if constexpr (requires { Record<T>::omit_when_none; }) {
    for (std::string_view k : Record<T>::omit_when_none)
      if (k == key) return true;
  }
  return false;
}

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};
}  // namespace detail

// Records through their field table, keys in table order.
template <class T>
struct Encoder<T, std::void_t<decltype(Record<T>::fields)>> {
  static void write(Writer& w, const T& v) {
    w.begin_object();
    std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, Record<T>::fields);
    w.end_object();
  }

 private:
  template <class F>
  static void write_field(Writer& w, const T& v, const F& f) {
    const auto& member = v.*(f.member);
    if constexpr (detail::is_optional<std::decay_t<decltype(member)>>::value) {
      if (!member && detail::omitted_when_none<T>(f.key)) return;
    }
    w.key(f.key);
    write_value(w, member);
  }
};

// The whole document of one value.
template <class T>
Result<std::string> write_document(const T& value) {
  Writer w;
  write_value(w, value);
  return std::move(w).finish();
}

}  // namespace kvx::json
