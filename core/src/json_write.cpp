/*
 * Builds indented JSON text in one string while tracking the open objects and arrays on a stack.
 * Each value first goes through before_value, which either completes a pending key or adds the
 * comma, line break and indent for an array element. Calls in an impossible order, such as a value
 * in an object without a key, abort the program. Bad data instead leaves a placeholder and records
 * an error, so writing carries on and finish returns that error in place of the text.
 */
#include "core/src/json_write.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/src/utf8.hpp"

namespace kvx::json {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Bytes needing no escape are copied in runs: for a"b the quote at index 1 flushes a, run
    // becomes 2, and the append after the loop adds b.
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

std::string f32_text(float value) {
  // Fixed notation keeps the text a plain decimal number; std::to_chars
  // without a precision gives the fewest digits that read back exactly.
  char buf[128];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text(buf, ec == std::errc() ? ptr : buf);
  // A whole number such as 3 comes out as "3" and becomes "3.0". Infinities and NaN must be kept
  // out by the caller, as Writer::f32 does.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

void Writer::new_line() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;  // the top-level value
  Level& level = levels_.back();
  // Inside an object every value needs its key first; this is a caller's
  // mistake, not a property of the data.
  if (level.object) std::abort();
  if (level.entries++ > 0) out_ += ',';
  new_line();
}

void Writer::key(std::string_view name) {
  if (levels_.empty() || !levels_.back().object || after_key_) std::abort();
  Level& level = levels_.back();
  if (level.entries++ > 0) out_ += ',';
  new_line();
  if (!is_valid_utf8(name)) {
    note_error("a key is not valid UTF-8");
    out_ += "\"\"";
  } else {
    append_quoted(out_, name);
    // Not cleared when a value ends, so an error in an array element names the key written last
    // before it.
    last_key_.assign(name);
  }
  out_ += ": ";
  after_key_ = true;
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({true, 0});
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false, 0});
}

void Writer::end_object() {
  if (levels_.empty() || !levels_.back().object || after_key_) std::abort();
  size_t entries = levels_.back().entries;
  // Popped before new_line so that the closing brace lines up with the line that opened the
  // object; an empty one stays {}.
  levels_.pop_back();
  if (entries > 0) new_line();
  out_ += '}';
}

void Writer::end_array() {
  // No after_key_ check is needed: begin_array clears the flag and key aborts inside an array.
  if (levels_.empty() || levels_.back().object) std::abort();
  size_t entries = levels_.back().entries;
  levels_.pop_back();
  if (entries > 0) new_line();
  out_ += ']';
}

std::string Writer::where() const {
  return last_key_.empty() ? std::string("a value") : "`" + last_key_ + "`";
}

void Writer::note_error(std::string message) {
  // The first error wins; later ones are dropped.
  if (!error_) error_ = std::move(message);
}

void Writer::string(std::string_view text) {
  before_value();
  if (!is_valid_utf8(text)) {
    note_error(fmt::format("cannot write {}: the text is not valid UTF-8", where()));
    out_ += "\"\"";
    return;
  }
  append_quoted(out_, text);
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::integer(int64_t value) {
  before_value();
  // The longest value, the int64_t minimum, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void Writer::unsigned_integer(uint64_t value) {
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void Writer::f32(float value) {
  before_value();
  if (!std::isfinite(value)) {
    // JSON has no form for these; writing one would make the whole file
    // unreadable at the next start.
    note_error(fmt::format("cannot write {}: {} is not a finite number", where(), value));
    out_ += "null";
    return;
  }
  out_ += f32_text(value);
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::date_time(const DateTime& value) {
  before_value();
  append_quoted(out_, to_rfc3339(value));
}

Result<std::string> Writer::finish() && {
  if (!levels_.empty() || after_key_) std::abort();
  if (error_) return fail(std::move(*error_));
  return std::move(out_);
}

}  // namespace kvx::json
