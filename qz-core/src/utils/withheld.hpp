// Credentials that no text leaving the library may show: the values a request or a login frame
// carried (an API key, a passphrase, a signature, a token). A reply that echoes them (a gateway's
// page quoting the request, a venue quoting the text it signed or the login frame it refused) is
// read as the venue sent it; only the texts made of it (error texts, log lines) pass through
// `Withheld::shown`, which writes each credential "***" wherever the text quotes it, plainly or
// escaped: JSON escapes ("\/", "\u002F", "\\\/" in a text quoted twice), percent escapes ("%2B",
// "%252B"), "+" for a space and a space for "+" (a form's encoding and its decoding), HTML
// character references ("&#x2F;", "&amp;", "&sol;", "&plus;", and escaped again: "&amp;sol;"), each
// character escaped its own way; and a base64 value in URL-safe base64 ("-" for "+", "_" for "/",
// its "=" padding left out), those characters escaped too ("%20" or "&#32;" for a "+", "\u005f"
// for a "/"). An escape written inside another kind's ("%26sol%3B", a percent-encoded HTML
// reference; "\u0026#47;") is not read.
//
//   Withheld secrets;
//   secrets.add(api_key);
//   secrets.add_in_json(login_frame);   // the key, passphrase and signature members it carries
//   QZ_DEBUG(target, "Received: {}", secrets.shown(frame));
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qz_core::utils::withheld {

// The words of a header, query or JSON member name that tells a credential: a key, a signature, a
// passphrase, a token, an authorization (compared in lower case, anywhere in the name).
bool names_a_credential(std::string_view name);

class Withheld {
 public:
  // A credential's value is at least this long: shorter values of such names are no secret (a
  // signature type "2", a key version) and are not kept.
  static constexpr std::size_t kShortest = 4;

  Withheld() = default;

  // Keeps `value` (unless shorter than kShortest or kept already).
  void add(std::string_view value);
  void add(const Withheld& other);
  // Keeps the credentials a JSON text carries: the string values of the members whose names tell
  // one (`names_a_credential`: "apiKey", "passphrase", "sign", "KEY", "token"), at any depth, and
  // every string argument of a login frame ({"op": "auth" or "login", "args": [key, expiry,
  // signature]}). A text that is no JSON adds nothing.
  void add_in_json(std::string_view text);

  bool empty() const { return values_.empty(); }
  const std::vector<std::string>& values() const { return values_; }

  // `text` with every kept value, in any of its written forms, replaced by "***". The work grows
  // with the text's length (times the values' lengths), never with its square.
  std::string shown(std::string_view text) const;
  // The head of `shown(text)`: its first `limit` bytes (a "***" the limit falls in kept whole,
  // so up to two bytes more), or the whole of it when shorter. Only as much of `text` is read as
  // that head takes, and a credential that starts in the head and reaches past it is withheld
  // whole: the head is the masked text cut, never a cut text masked (every "***" shortens the
  // text, and a cut made first could fall inside a credential and leave a part of it).
  std::string shown_head(std::string_view text, std::size_t limit) const;
  // The same in place.
  void hide(std::string& text) const;

  bool operator==(const Withheld&) const = default;

 private:
  std::vector<std::string> values_;  // longest first, so that a value inside another goes with it
};

// The credentials of the reply a thread is reading, for the texts made while it reads it that do
// not see the reply itself (a cut excerpt of its body, the WARN of a row left out): set around
// synchronous code only (never across a suspension), innermost first.
class Scope {
 public:
  explicit Scope(const Withheld& withheld);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // The innermost scope's credentials on this thread (none: empty).
  static const Withheld& current();

 private:
  const Withheld* previous_;
};

}  // namespace qz_core::utils::withheld
