#include "qz-core/src/utils/withheld.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using qz_core::utils::withheld::Withheld;

Withheld of(std::initializer_list<const char*> values) {
  Withheld w;
  for (const char* v : values) w.add(v);
  return w;
}

// Every written form a reply may quote a credential in becomes "***"; the text around it, and a
// text that quotes none, stay as they are.
TEST(Withheld, EveryWrittenFormOfACredentialIsHidden) {
  const Withheld w =
      of({"k3yK3yK3y", "ab/cd+ef==", "pass phrase", "USDT", "pässwörd", "\xF0\x9F\x94\x91key1", "abc"});
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"key k3yK3yK3y, done", "key ***, done"},
      {R"({"sign":"ab\/cd+ef=="})", R"({"sign":"***"})"},                   // JSON's escaped solidus
      {R"("ab\u002Fcd\u002bef\u003D\u003d")", R"("***")"},                  // \u escapes, either case
      {R"({"msg":"{\"sign\":\"ab\\\/cd+ef==\"}"})", R"({"msg":"{\"sign\":\"***\"}"})"},  // quoted twice
      {"/order?sign=ab%2Fcd%2Bef%3D%3D&x=1", "/order?sign=***&x=1"},        // percent escapes
      {"sign=ab%2fcd%2bef%3d%3d", "sign=***"},                              // in lower case
      {"sign=ab%252Fcd%252Bef%253D%253D", "sign=***"},                      // escaped twice
      {"passphrase=pass+phrase", "passphrase=***"},                         // "+" for the space
      {"passphrase=pass%20phrase", "passphrase=***"},
      {"<td>ab&#x2F;cd&#43;ef&#61;&#61;</td>", "<td>***</td>"},            // HTML references
      {"<td>ab&#47;cd+ef&#x3d;=</td>", "<td>***</td>"},
      {"ADA-USDT-SWAP", "ADA-***-SWAP"},                                    // a credential that is a word
      {R"("p\u00e4ssw\u00f6rd")", R"("***")"},                              // escaped UTF-8
      {"p\xC3\xA4ssw\xC3\xB6rd", "***"},
      {R"("\ud83d\udd11key1")", R"("***")"},                                // a surrogate pair
      {"abc abd k3yK3y", "abc abd k3yK3y"},  // a value shorter than 4 is no secret; a part of one is kept
      {"", ""},
      {R"(\\\\ %% %2 &#; &amp + \u12)", R"(\\\\ %% %2 &#; &amp + \u12)"},  // escapes of nothing withheld
  };
  for (const auto& c : cases) EXPECT_EQ(w.shown(c.text), c.shown) << c.text;
  EXPECT_EQ(Withheld().shown("k3yK3yK3y"), "k3yK3yK3y");
  // The longest first: a value inside another goes with it.
  EXPECT_EQ(of({"abcd1234", "xxabcd1234yy"}).shown("[xxabcd1234yy] [abcd1234]"), "[***] [***]");
  // Backslashes in a value, written plainly, escaped once or twice.
  const Withheld slashes = of({R"(a\b\c\d)"});
  for (const char* text : {R"(a\b\c\d)", R"(a\\b\\c\\d)", R"(a\\\\b\\\\c\\\\d)", R"(a\u005Cb\\c\d)"})
    EXPECT_EQ(slashes.shown(text), "***") << text;
  // A text made to branch at every step costs no more than its pairs of positions.
  const Withheld many = of({R"(\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\x)"});
  const std::string hostile(4000, '\\');
  EXPECT_EQ(many.shown(hostile), hostile);
}

// The credentials a frame carries: the members named as one, at any depth, and a login's arguments.
TEST(Withheld, TheCredentialsOfAJsonFrame) {
  const struct {
    const char* frame;
    std::vector<std::string> values;
  } cases[] = {
      {R"({"args":[{"apiKey":"okx-key","passphrase":"phrase","sign":"c2lnbg==","timestamp":"1700000000"}],)"
       R"("op":"login"})",
       {"c2lnbg==", "okx-key", "phrase"}},
      {R"({"args":["bybit-key",1700000010000,"0a1b2c3d"],"op":"auth"})", {"bybit-key", "0a1b2c3d"}},
      {R"({"channel":"futures.orders","auth":{"method":"api_key","KEY":"gate-key","SIGN":"9f8e7d"}})",
       {"gate-key", "9f8e7d"}},
      {R"({"op":"subscribe","args":["order"]})", {}},
      {R"({"token":"tok-123","other":{"x":"y"}})", {"tok-123"}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    Withheld w;
    w.add_in_json(c.frame);
    std::vector<std::string> values = w.values();
    std::sort(values.begin(), values.end());
    std::vector<std::string> expected = c.values;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(values, expected) << c.frame;
  }
}

}  // namespace
