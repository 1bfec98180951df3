#include "qz-core/src/utils/withheld.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>

#include "qz-core/src/utils/json.hpp"

namespace qz_core::utils::withheld {
namespace {

constexpr std::string_view kHidden = "***";
constexpr std::array<std::string_view, 5> kCredentialWords{"key", "sign", "pass", "token", "auth"};
constexpr std::size_t kNone = std::string_view::npos;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `digits` hexadecimal digits at `at`, or -1.
long hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int d = hex_digit(text[at + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// One written unit of text standing for one character: its UTF-8 bytes and the text it takes.
struct Unit {
  std::array<char, 4> bytes{};
  std::size_t size = 0;
  std::size_t used = 0;
  std::string_view text() const { return {bytes.data(), size}; }
};

Unit of_code_point(std::uint32_t cp, std::size_t used) {
  Unit u;
  u.used = used;
  if (cp < 0x80) {
    u.bytes[0] = static_cast<char>(cp);
    u.size = 1;
  } else if (cp < 0x800) {
    u.bytes = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    u.size = 2;
  } else if (cp < 0x10000) {
    u.bytes = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
               static_cast<char>(0x80 | (cp & 0x3F))};
    u.size = 3;
  } else if (cp < 0x110000) {
    u.bytes = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    u.size = 4;
  }
  return u;
}

// The escaped units that may start at `at` (at most two readings: a run of backslashes may be
// an escape or, doubled, a backslash itself).
struct Units {
  std::array<Unit, 3> items{};
  std::size_t count = 0;
  void add(const Unit& u) {
    if (u.size > 0 && count < items.size()) items[count++] = u;
  }
};

// The most backslashes one escaped character takes (a text quoted three times over).
constexpr std::size_t kLongestRun = 8;

// JSON: a run of backslashes (one per level of quoting) before an escape letter or "u" and four
// hexadecimal digits (a surrogate pair as two such); two or four backslashes for a backslash.
void json_units(std::string_view text, std::size_t at, Units& out) {
  std::size_t run = 0;
  while (run < kLongestRun && at + run < text.size() && text[at + run] == '\\') ++run;
  if (run >= 2) out.add(of_code_point('\\', 2));
  if (run >= 4) out.add(of_code_point('\\', 4));
  const std::size_t next = at + run;
  if (next >= text.size()) return;
  char plain = 0;
  switch (text[next]) {
    case '/': plain = '/'; break;
    case '"': plain = '"'; break;
    case '\'': plain = '\''; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      const long cp = hex_at(text, next + 1, 4);
      if (cp < 0) return;
      std::size_t used = run + 5;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A high surrogate: its low half follows under as many backslashes.
        const std::size_t low_at = at + used;
        std::size_t low_run = 0;
        while (low_run < kLongestRun && low_at + low_run < text.size() && text[low_at + low_run] == '\\') ++low_run;
        if (low_run != run || low_at + low_run >= text.size() || text[low_at + low_run] != 'u') return;
        const long low = hex_at(text, low_at + low_run + 1, 4);
        if (low < 0xDC00 || low > 0xDFFF) return;
        used += run + 5;
        out.add(of_code_point(0x10000 + ((static_cast<std::uint32_t>(cp) - 0xD800) << 10) +
                                  (static_cast<std::uint32_t>(low) - 0xDC00),
                              used));
        return;
      }
      out.add(of_code_point(static_cast<std::uint32_t>(cp), used));
      return;
    }
    default: return;
  }
  out.add(of_code_point(static_cast<unsigned char>(plain), run + 1));
}

// The most times a percent escape is escaped again ("%25252B": twice), as deep as JSON's.
constexpr std::size_t kDeepestPercent = 3;

// Percent escapes, "%2B", and the same escaped again, "%252B".
void percent_units(std::string_view text, std::size_t at, Units& out) {
  long byte = hex_at(text, at + 1, 2);
  if (byte < 0) return;
  std::size_t used = 3;
  for (std::size_t level = 0; byte == '%' && level < kDeepestPercent; ++level) {
    const long again = hex_at(text, at + used, 2);
    if (again < 0) break;
    byte = again;
    used += 2;
  }
  Unit u;
  u.bytes[0] = static_cast<char>(byte);
  u.size = 1;
  u.used = used;
  out.add(u);
}

// The longest HTML character reference: "&#x10FFFF;" and "&#1114111;".
constexpr std::size_t kLongestReference = 10;

// The named HTML references of the characters a credential is written with (HTML5's names of the
// ASCII punctuation, "&sol;" for "/", "&plus;" for "+", "&equals;" for "=", ...), each at most
// nine letters long.
constexpr std::pair<std::string_view, char> kNamedReferences[] = {
    {"amp", '&'},    {"AMP", '&'},    {"quot", '"'},   {"QUOT", '"'},     {"lt", '<'},      {"LT", '<'},
    {"gt", '>'},     {"GT", '>'},     {"apos", '\''},  {"excl", '!'},     {"num", '#'},     {"dollar", '$'},
    {"percnt", '%'}, {"lpar", '('},   {"rpar", ')'},   {"ast", '*'},      {"midast", '*'},  {"plus", '+'},
    {"comma", ','},  {"period", '.'}, {"sol", '/'},    {"colon", ':'},    {"semi", ';'},    {"equals", '='},
    {"quest", '?'},  {"commat", '@'}, {"lsqb", '['},   {"lbrack", '['},   {"bsol", '\\'},   {"rsqb", ']'},
    {"rbrack", ']'}, {"Hat", '^'},    {"lowbar", '_'}, {"UnderBar", '_'}, {"grave", '`'},   {"lcub", '{'},
    {"lbrace", '{'}, {"verbar", '|'}, {"vert", '|'},   {"rcub", '}'},     {"rbrace", '}'},  {"Tab", '\t'},
    {"NewLine", '\n'}};

// The character one HTML reference whose name starts at `at` (after its "&") stands for, and
// where the reference ends: "&#47;", "&#x2F;" and the named ones above. The ";" is looked for only
// as far as the longest reference reaches (a text of "&" without one costs a bounded look at
// each).
struct Reference {
  std::uint32_t code_point = 0;
  std::size_t end = 0;  // just past its ";"
};
std::optional<Reference> reference_at(std::string_view text, std::size_t at) {
  const std::size_t semi = text.substr(0, std::min(text.size(), at + kLongestReference)).find(';', at);
  if (semi == kNone) return std::nullopt;
  const std::string_view name = text.substr(at, semi - at);
  for (const auto& [n, c] : kNamedReferences)
    if (name == n) return Reference{static_cast<unsigned char>(c), semi + 1};
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::uint32_t cp = 0;
  const bool hexadecimal = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hexadecimal ? 2 : 1);
  if (digits.empty() || digits.size() > 7) return std::nullopt;
  for (char c : digits) {
    const int d = hexadecimal ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    cp = cp * (hexadecimal ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  return Reference{cp, semi + 1};
}

// The most times an HTML reference is escaped again ("&amp;sol;": once), as deep as percent's.
constexpr std::size_t kDeepestReference = kDeepestPercent;

// HTML character references, and the same escaped again: "&amp;" before the name of a reference
// ("&amp;sol;", a page quoting an HTML text) stands for the "&" that starts it. Two readings: the
// reference itself, and the character it stands for once every "&amp;" is read.
void html_units(std::string_view text, std::size_t at, Units& out) {
  auto first = reference_at(text, at + 1);
  if (!first) return;
  out.add(of_code_point(first->code_point, first->end - at));
  Reference last = *first;
  for (std::size_t level = 0; last.code_point == '&' && level < kDeepestReference; ++level) {
    auto again = reference_at(text, last.end);
    if (!again) break;
    last = *again;
  }
  if (last.end != first->end) out.add(of_code_point(last.code_point, last.end - at));
}

Units units_at(std::string_view text, std::size_t at) {
  Units out;
  switch (text[at]) {
    case '\\': json_units(text, at, out); break;
    case '%': percent_units(text, at, out); break;
    case '&': html_units(text, at, out); break;
    case '+': out.add(of_code_point(' ', 1)); break;
    default: break;
  }
  return out;
}

bool escape_start(char c) { return c == '\\' || c == '%' || c == '&' || c == '+'; }

// A character of a value written as the text's character `t`: itself; a base64 "+" or "/" in the
// URL-safe alphabet ("-", "_"); a "+" as the space a form's decoding made of it.
bool alike(char t, char v) {
  if (t == v) return true;
  if (v == '+') return t == '-' || t == ' ';
  return v == '/' && t == '_';
}

// Where a written form of `value` that starts at `start` of `text` ends, or kNone. Each
// character of the value may be written as any character `alike` it, plainly or as any of the
// escaped units above (an escaped space for a "+", "%5F" or "&lowbar;" for a "/"), and the "="
// padding that ends a base64 value may be left out (as URL-safe base64 writes it), where what
// comes before it is no shorter than a credential; the readings tried and failed are remembered,
// so a text made to branch at every step costs no more than its pairs of (text, value) positions.
// Starts are asked in increasing order: a reading remembered before the latest start is never
// asked again and is forgotten (the memory stays within the reach of one written form, whatever
// the text's length).
class Matcher {
 public:
  Matcher(std::string_view text, std::string_view value)
      : text_(text), value_(value), padding_(value.find_last_not_of('=') + 1) {}

  std::size_t end_of(std::size_t start) {
    if (failed_ && failed_->size() > forget_above_) {
      std::erase_if(*failed_, [start](std::uint64_t key) { return (key >> kIndexBits) < start; });
      forget_above_ = std::max(kRemembered, 2 * failed_->size());
    }
    return from(start, 0);
  }

 private:
  static constexpr unsigned kIndexBits = 20;  // a value is shorter than a million bytes
  static constexpr std::size_t kRemembered = 4096;

  // Whether the written form may end before the value's i-th character: the start of its padding.
  bool unpadded_at(std::size_t i) const {
    return i == padding_ && padding_ < value_.size() && padding_ >= Withheld::kShortest;
  }

  std::size_t from(std::size_t j, std::size_t i) {
    if (i == value_.size()) return j;
    if (j >= text_.size()) return unpadded_at(i) ? j : kNone;
    const bool escaped = escape_start(text_[j]);
    if (!escaped) {
      if (alike(text_[j], value_[i]))
        if (auto end = from(j + 1, i + 1); end != kNone) return end;
      return unpadded_at(i) ? j : kNone;
    }
    // (j, 0) is asked once, by its own start: nothing to remember.
    const std::uint64_t key = (static_cast<std::uint64_t>(j) << kIndexBits) | i;
    if (i > 0 && failed_ && failed_->contains(key)) return kNone;
    if (alike(text_[j], value_[i]))
      if (auto end = from(j + 1, i + 1); end != kNone) return end;
    const Units units = units_at(text_, j);
    for (std::size_t k = 0; k < units.count; ++k) {
      const Unit& u = units.items[k];
      if (!stands_for(u, i)) continue;
      if (auto end = from(j + u.used, i + u.size); end != kNone) return end;
    }
    if (unpadded_at(i)) return j;
    if (i == 0) return kNone;
    if (!failed_) failed_ = std::make_unique<std::unordered_set<std::uint64_t>>();
    failed_->insert(key);
    return kNone;
  }

  // Whether the unit writes the value's characters from its i-th on, each alike (an escaped "_"
  // for a "/" as well as a plain one).
  bool stands_for(const Unit& u, std::size_t i) const {
    if (i + u.size > value_.size()) return false;
    for (std::size_t k = 0; k < u.size; ++k)
      if (!alike(u.bytes[k], value_[i + k])) return false;
    return true;
  }

  std::string_view text_;
  std::string_view value_;
  std::size_t padding_;  // where the value's closing run of "=" starts (its size: none)
  std::unique_ptr<std::unordered_set<std::uint64_t>> failed_;
  std::size_t forget_above_ = kRemembered;
};

void collect(const json::Value& v, Withheld& out, bool named) {
  if (v.is_string()) {
    if (named) out.add(v.as_string());
  } else if (v.is_array()) {
    for (const auto& e : v.as_array()) collect(e, out, named);
  } else if (v.is_object()) {
    const json::Value* op = v.find("op");
    const bool login = op && op->is_string() && (op->as_string() == "auth" || op->as_string() == "login");
    for (const auto& [name, member] : v.as_object())
      collect(member, out, names_a_credential(name) || (login && name == "args"));
  }
}

}  // namespace

bool names_a_credential(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::ranges::any_of(kCredentialWords,
                             [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

void Withheld::add(std::string_view value) {
  if (value.size() < kShortest || std::ranges::find(values_, value) != values_.end()) return;
  const auto at = std::ranges::find_if(values_, [&](const std::string& v) { return v.size() < value.size(); });
  values_.emplace(at, value);
}

void Withheld::add(const Withheld& other) {
  for (const auto& v : other.values_) add(v);
}

void Withheld::add_in_json(std::string_view text) {
  auto doc = json::parse(text);
  if (doc) collect(*doc, *this, false);
}

std::string Withheld::shown(std::string_view text) const { return shown_head(text, kNone); }

std::string Withheld::shown_head(std::string_view text, std::size_t limit) const {
  if (values_.empty()) return std::string(text.substr(0, limit));
  std::array<bool, 256> first{};  // the characters a written form of a value may start with, escapes aside
  for (const auto& v : values_)
    for (int c = 0; c < 256; ++c)
      if (alike(static_cast<char>(c), v[0])) first[c] = true;
  std::vector<Matcher> matchers;
  matchers.reserve(values_.size());
  for (const auto& v : values_) matchers.emplace_back(text, v);
  std::string out;
  out.reserve(std::min(text.size(), limit));
  for (std::size_t at = 0; at < text.size() && out.size() < limit;) {
    const char c = text[at];
    std::size_t end = kNone;
    if (first[static_cast<unsigned char>(c)] || escape_start(c))
      for (auto& m : matchers)
        if ((end = m.end_of(at)) != kNone) break;
    if (end == kNone) {
      out += c;
      ++at;
    } else {
      out += kHidden;
      at = end;
    }
  }
  return out;
}

void Withheld::hide(std::string& text) const {
  if (!values_.empty()) text = shown(text);
}

namespace {
thread_local const Withheld* t_current = nullptr;
}  // namespace

Scope::Scope(const Withheld& withheld) : previous_(t_current) { t_current = &withheld; }

Scope::~Scope() { t_current = previous_; }

const Withheld& Scope::current() {
  static const Withheld kNothing;
  return t_current ? *t_current : kNothing;
}

}  // namespace qz_core::utils::withheld
