/*
 * Parses the export with a Reader whose cursor only moves forward: take matches a literal, integer
 * and string read JSON tokens, and each gives nothing on a mismatch. read_entry demands the five
 * keys in a fixed order without white space. read_audit_export wants an array of entries separated
 * by commas, with nothing after the closing bracket.
 */
#include "audit_json_reader.h"

#include <algorithm>
#include <charconv>

namespace kx::fuzz {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool take(std::string_view literal) {
    // substr stops at the end of the text, so a literal that runs past it just fails to match.
    if (text_.substr(pos_, literal.size()) != literal) return false;
    pos_ += literal.size();
    return true;
  }

  // -?(0|[1-9][0-9]*), within 64 bits.
  std::optional<int64_t> integer() {
    size_t start = pos_;
    if (peek('-')) ++pos_;
    size_t digits = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    // No digits, or a leading zero followed by more digits as in "007", is refused; "0" and "-0"
    // pass.
    if (pos_ == digits || (text_[digits] == '0' && pos_ - digits > 1)) return std::nullopt;
    int64_t value = 0;
    // Parsing starts at the sign so from_chars reads the minus too; a value out of the 64-bit
    // range is an error and gives nothing.
    auto [end, error] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    if (error != std::errc() || end != text_.data() + pos_) return std::nullopt;
    return value;
  }

  std::optional<std::string> string() {
    if (!take("\"")) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return out;
      // A raw byte below 0x20 is not allowed inside a JSON string.
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      switch (text_[pos_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = 0;
          // The end is clamped to the text so a short escape near the end reads nothing past it,
          // and end must land exactly four hex digits on.
          auto [end, error] = std::from_chars(text_.data() + pos_, text_.data() + std::min(pos_ + 4, text_.size()), code, 16);
          if (error != std::errc() || end != text_.data() + pos_ + 4) return std::nullopt;
          // The export escapes only control bytes this way; a wider code point would be UTF-8.
          if (code >= 0x80) return std::nullopt;
          out += static_cast<char>(code);
          pos_ += 4;
          break;
        }
        default: return std::nullopt;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::optional<ExportedEntry> read_entry(Reader& in) {
  ExportedEntry e;
  std::optional<int64_t> ts, result;
  std::optional<std::string> event, container, detail;
  // Each key is matched together with its quotes, colon and leading comma, so a key out of order
  // or with spaces fails.
  if (!in.take("{\"ts\":") || !(ts = in.integer())) return std::nullopt;
  if (!in.take(",\"event\":") || !(event = in.string())) return std::nullopt;
  if (!in.take(",\"container\":") || !(container = in.string())) return std::nullopt;
  if (!in.take(",\"result\":") || !(result = in.integer())) return std::nullopt;
  if (!in.take(",\"detail\":") || !(detail = in.string()) || !in.take("}")) return std::nullopt;
  return ExportedEntry{*ts, *event, *container, *result, *detail};
}

}  // namespace

std::optional<std::vector<ExportedEntry>> read_audit_export(std::string_view json) {
  Reader in(json);
  std::vector<ExportedEntry> entries;
  if (!in.take("[")) return std::nullopt;
  // "[]" gives no entries; every entry after the first needs a comma before it, and text that ends
  // without "]" fails inside read_entry.
  while (!in.peek(']')) {
    if (!entries.empty() && !in.take(",")) return std::nullopt;
    auto entry = read_entry(in);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  // Any byte after the closing bracket fails the whole text.
  if (!in.take("]") || !in.at_end()) return std::nullopt;
  return entries;
}

}  // namespace kx::fuzz
