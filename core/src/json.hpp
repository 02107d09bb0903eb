// The strict JSON record reader. Every record the program reads, from the
// update repository and from its data folder, goes through it:
// - a record is a JSON object whose keys are matched exactly with its fields;
//   unknown keys are skipped (their values must still be well-formed), a
//   field given twice or a missing required field fails the read;
// - null only where the field is optional (std::optional), integers only
//   from JSON integers that fit the field's width, texts only from strings;
// - enumerations are strings out of a fixed table;
// - after the top-level value only white space may follow.
// A read gives the whole record or an error naming the problem and its
// place ("... at line L column C"); nothing is ever partly accepted.
//
// Records describe their fields by specialising `json::Record<T>`:
//
//   template <> struct json::Record<Thing> {
//     static constexpr std::string_view name = "Thing";
//     static constexpr auto fields = std::make_tuple(
//         json::required("id", &Thing::id), json::optional("tags", &Thing::tags));
//   };
//
// Defaults of optional fields are the struct members' own initialisers.
// Enumerations specialise `json::Enum<E>` with a `values` table. Types that
// need reading rules of their own specialise `json::Codec<T>`.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/datetime.hpp"
#include "core/src/version.hpp"

namespace kvx::json {

// Thrown inside the reader only; `read` turns it into an Error.
struct ReadFailure {
  size_t offset;
  std::string message;
};

// Nesting deeper than this fails the read instead of exhausting the stack.
inline constexpr int kMaxDepth = 128;

class Reader {
 public:
  explicit Reader(std::string_view input, size_t start = 0) : in_(input), pos_(start) {}

  std::string_view input() const { return in_; }
  size_t position() const { return pos_; }

  void skip_ws() {
    while (pos_ < in_.size()) {
      char c = in_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  }
  // The first byte of the next value (after white space); fails at the end.
  char peek_value();
  // Consumes a null literal when one comes next.
  bool try_null();

  std::string read_string(std::string_view expected = "a string");
  // read_string without the copy: the text as it stands in the input, or in
  // `scratch` when it had escapes. Valid until the next read into `scratch`.
  std::string_view read_string_view(std::string& scratch, std::string_view expected = "a string");
  bool read_bool();
  uint64_t read_unsigned(uint64_t max, std::string_view expected);
  int64_t read_signed(int64_t min, int64_t max, std::string_view expected);
  double read_double(std::string_view expected);

  // Objects: begin_object, then next_key until it gives false.
  void begin_object(std::string_view expected);
  // begin_object for a record: the expectation reads "struct <name>".
  void begin_record(std::string_view name);
  // Reads the next key (and its colon) into `key`; false at the closing
  // brace. `scratch` holds the key when it had escapes.
  bool next_key(bool& first, std::string_view& key, std::string& scratch);
  // Arrays: begin_array, then next_element until it gives false.
  void begin_array(std::string_view expected);
  bool next_element(bool& first);
  // Right after begin_array: how many elements the array holds, counted by
  // its commas without reading them, at most `max`. A hint for reserving
  // room only: the elements are still read and checked one by one.
  size_t count_elements(size_t max) const;

  // Skips one well-formed value of any kind; gives its text.
  std::string_view skip_value();

  // Ends the read at the current place / a given place.
  [[noreturn]] void fail(std::string message) const { throw ReadFailure{pos_, std::move(message)}; }
  [[noreturn]] void fail_at(size_t offset, std::string message) const {
    throw ReadFailure{offset, std::move(message)};
  }
  // "invalid type: <what comes next>, expected <expected>".
  [[noreturn]] void type_error(std::string_view expected);
  // "invalid value: <text>, expected <expected>" at a given place.
  [[noreturn]] void value_error_at(size_t offset, std::string_view found,
                                   std::string_view expected) const;

  void enter() {
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
  }
  void leave() { --depth_; }

 private:
  // Scans the string starting at the opening quote at pos_; gives a view of
  // its raw content, or the unescaped text in `scratch` (then `escaped`).
  std::string_view scan_string(std::string& scratch, bool& escaped);
  void skip_number();
  std::string_view number_text();
  void expect_literal(std::string_view lit);
  std::string describe_next();

  std::string_view in_;
  size_t pos_;
  int depth_ = 0;
};

// Line and column (both from 1) of a byte offset.
void line_column(std::string_view input, size_t offset, size_t& line, size_t& column);

// ---- Field descriptions -------------------------------------------------

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  bool required;
};

template <class C, class M>
constexpr Field<C, M> required(std::string_view key, M C::*member) {
  return {key, member, true};
}
template <class C, class M>
constexpr Field<C, M> optional(std::string_view key, M C::*member) {
  return {key, member, false};
}

template <class T>
struct Record;  // specialised per record type

template <class E>
struct Enum;  // specialised per enumeration: static constexpr values = array of {text, value}

template <class T, class = void>
struct Codec;  // how one type is read

template <class T>
void read_value(Reader& r, T& out) {
  Codec<T>::read(r, out);
}

// "unknown variant `x`, expected `a` or `b`"
std::string unknown_variant_message(std::string_view found,
                                    const std::vector<std::string_view>& accepted);

template <class E>
E read_enum_text(Reader& r, std::string_view text, size_t at) {
  for (const auto& [name, value] : Enum<E>::values)
    if (name == text) return value;
  std::vector<std::string_view> accepted;
  for (const auto& v : Enum<E>::values) accepted.push_back(v.first);
  r.fail_at(at, unknown_variant_message(text, accepted));
}

template <class E>
std::string_view enum_text(E value) {
  for (const auto& [name, v] : Enum<E>::values)
    if (v == value) return name;
  return {};
}

// ---- Codecs -------------------------------------------------------------

template <>
struct Codec<std::string> {
  static void read(Reader& r, std::string& out) { out = r.read_string(); }
};

template <>
struct Codec<bool> {
  static void read(Reader& r, bool& out) { out = r.read_bool(); }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, int8_t>) return "i8";
  if constexpr (std::is_same_v<T, int16_t>) return "i16";
  if constexpr (std::is_same_v<T, int32_t>) return "i32";
  if constexpr (std::is_same_v<T, int64_t>) return "i64";
  return "an integer";
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void read(Reader& r, T& out) {
    if constexpr (std::is_unsigned_v<T>)
      out = static_cast<T>(r.read_unsigned(std::numeric_limits<T>::max(), integer_name<T>()));
    else
      out = static_cast<T>(r.read_signed(std::numeric_limits<T>::min(),
                                         std::numeric_limits<T>::max(), integer_name<T>()));
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static void read(Reader& r, T& out) {
    double d = r.read_double(sizeof(T) == 4 ? "f32" : "f64");
    if constexpr (sizeof(T) == 4) {
      if (d > std::numeric_limits<float>::max() || d < -std::numeric_limits<float>::max())
        r.fail("number out of range");
    }
    out = static_cast<T>(d);
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static void read(Reader& r, std::optional<T>& out) {
    if (r.try_null()) {
      out.reset();
      return;
    }
    // Read in place: a failed read fails the whole document, so a partly
    // read value is never kept.
    read_value(r, out.emplace());
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr size_t kReserveBytes = size_t{16} << 20;
  static void read(Reader& r, std::vector<T>& out) {
    out.clear();
    r.begin_array("a sequence");
    // Large records (catalog entries) are counted first, so that the vector
    // is made once instead of moving every record each time it grows. The
    // count is bounded, so that text made to look long reserves little.
    if constexpr (sizeof(T) >= 256) out.reserve(r.count_elements(kReserveBytes / sizeof(T)));
    bool first = true;
    while (r.next_element(first)) {
      out.emplace_back();
      read_value(r, out.back());
    }
  }
};

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
  static void read(Reader& r, E& out) {
    r.skip_ws();
    size_t at = r.position();
    std::string scratch;
    out =
        read_enum_text<E>(r, r.read_string_view(scratch, "a string naming one of the values"), at);
  }
};

// Maps from texts or enumeration names; a key given twice keeps the value
// given last.
template <class K, class V>
struct Codec<std::map<K, V>> {
  static void read(Reader& r, std::map<K, V>& out) {
    out.clear();
    r.begin_object("a map");
    bool first = true;
    std::string_view key;
    std::string scratch;
    while (true) {
      size_t at = r.position();
      if (!r.next_key(first, key, scratch)) break;
      // The value is read into its place in the map, not into a copy that
      // is moved there; a key seen before starts over from a new value.
      auto [it, inserted] = [&] {
        if constexpr (std::is_enum_v<K>)
          return out.try_emplace(read_enum_text<K>(r, key, at));
        else
          return out.try_emplace(std::string(key));
      }();
      if (!inserted) it->second = V{};
      read_value(r, it->second);
    }
  }
};

template <>
struct Codec<DateTime> {
  static void read(Reader& r, DateTime& out);
};

template <>
struct Codec<Version> {
  static void read(Reader& r, Version& out);
};

// Records described by Record<T>.
template <class T>
struct Codec<T, std::void_t<decltype(Record<T>::fields)>> {
  static void read(Reader& r, T& out) {
    constexpr auto& fields = Record<T>::fields;
    constexpr size_t n = std::tuple_size_v<std::decay_t<decltype(fields)>>;
    static_assert(n <= 64, "records have at most 64 fields");
    r.begin_record(Record<T>::name);
    std::bitset<n> seen;
    bool first = true;
    std::string_view key;
    std::string scratch;
    while (r.next_key(first, key, scratch)) {
      bool matched = false;
      size_t index = 0;
      std::apply(
          [&](const auto&... f) {
            ((matched || (f.key == key ? (read_field(r, out, f, index, seen, key), matched = true)
                                       : (++index, false))),
             ...);
          },
          fields);
      if (!matched) r.skip_value();
    }
    // Required fields are checked in declaration order.
    size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          ((f.required && !seen[index] ? r.fail(missing_field(f.key)) : void(), ++index), ...);
        },
        fields);
  }

 private:
  template <class F, size_t N>
  static void read_field(Reader& r, T& out, const F& f, size_t index, std::bitset<N>& seen,
                         std::string_view key) {
    if (seen[index]) r.fail(duplicate_field(key));
    seen[index] = true;
    read_value(r, out.*(f.member));
  }
  static std::string missing_field(std::string_view k) {
    return "missing field `" + std::string(k) + "`";
  }
  static std::string duplicate_field(std::string_view k) {
    return "duplicate field `" + std::string(k) + "`";
  }
};

// ---- Whole documents ----------------------------------------------------

// Runs `body` over the document and turns a failure into an Error whose
// message ends with its place. Also refuses a byte order mark and anything
// but white space after the value.
template <class F>
Status read_document(std::string_view bytes, F&& body) {
  Reader r(bytes);
  try {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
      r.fail("unexpected byte order mark");
    body(r);
    r.skip_ws();
    if (r.position() != bytes.size()) r.fail("trailing characters");
  } catch (ReadFailure& f) {
    size_t line, column;
    line_column(bytes, f.offset, line, column);
    return fail(fmt::format("{} at line {} column {}", f.message, line, column));
  }
  return {};
}

// Reads a whole document into a value of type T.
template <class T>
Result<T> read(std::string_view bytes) {
  T out{};
  auto st = read_document(bytes, [&](Reader& r) { read_value(r, out); });
  if (!st) return tl::unexpected(std::move(st).error());
  return out;
}

// Reads a whole document over `start`: fields the document lacks keep the
// values `start` had (for records whose default for a missing key differs
// from the default of a new record).
template <class T>
Result<T> read_over(std::string_view bytes, T start) {
  auto st = read_document(bytes, [&](Reader& r) { read_value(r, start); });
  if (!st) return tl::unexpected(std::move(st).error());
  return start;
}

// Checks that the bytes are one well-formed JSON value (nothing is kept).
Status validate(std::string_view bytes);

}  // namespace kvx::json
