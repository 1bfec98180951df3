#include "qz-core/src/utils/withheld.hpp"

#include <fmt/format.h>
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
      {"<td>ab&sol;cd&plus;ef&equals;&equals;</td>", "<td>***</td>"},     // named references
      {"sign=ab/cd ef==", "sign=***"},                                      // a space for "+" (form decoding)
      {"sign=ab_cd-ef==", "sign=***"},                                      // URL-safe base64
      {"sign=ab_cd-ef&x=1", "sign=***&x=1"},                                // ... without its padding
      {"sign=ab/cd+ef, done", "sign=***, done"},
      {"sign=ab/cd+e", "sign=ab/cd+e"},                                     // more than the padding short
      {"&sol;&plus;&equals;&lowbar; &unknown; &sol", "&sol;&plus;&equals;&lowbar; &unknown; &sol"},
      // The alternative characters escaped: a space for "+", "-" and "_" of URL-safe base64.
      {"sign=ab/cd%20ef==", "sign=***"},
      {"<td>ab/cd&#32;ef==</td>", "<td>***</td>"},
      {R"("ab/cd\u0020ef==")", R"("***")"},
      {R"("ab\u005fcd\u002def")", R"("***")"},
      {"sign=ab%5fcd%2Def", "sign=***"},
      {"<td>ab&lowbar;cd&#45;ef</td>", "<td>***</td>"},
      {"sign=ab%5Fcd%252def%3D%3D", "sign=***"},
      // HTML escaped twice, a page quoting an HTML text.
      {"<td>ab&amp;sol;cd&amp;plus;ef&amp;#61;=</td>", "<td>***</td>"},
      {"<td>ab&amp;amp;sol;cd+ef==</td>", "<td>***</td>"},
      {"&amp;sol;&amp;x; &amp;&amp;", "&amp;sol;&amp;x; &amp;&amp;"},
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

// The head of a masked text is the masked text cut, never a cut text masked: however much shorter
// the quotes make the text, and wherever the limit falls, no part of a credential is left in it.
TEST(Withheld, TheHeadOfAMaskedTextShowsNoPartOfACredential) {
  const std::string key = "k3yK3yK3yK3yK3yK";
  const Withheld w = of({key.c_str()});
  std::string escaped;  // every character a JSON \u escape
  for (char c : key) escaped += fmt::format("\\u{:04x}", static_cast<int>(c));
  for (const std::string& quote : {key, escaped}) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "<p>" + quote + "</p>\n";
    const std::string whole = w.shown(text);
    for (std::size_t limit : {0, 1, 40, 41, 512, 1500, 6000, 100000}) {
      const std::string head = w.shown_head(text, limit);
      EXPECT_EQ(whole.substr(0, head.size()), head) << limit;
      EXPECT_GE(head.size(), std::min(limit, whole.size())) << limit;
      EXPECT_LE(head.size(), limit + 2) << limit;
      EXPECT_EQ(head.find("k3y"), std::string::npos) << limit;
      EXPECT_EQ(head.find("\\u006b\\u0033"), std::string::npos) << limit;
    }
  }
  // A credential the limit falls in is withheld whole.
  const std::string straddling = std::string(38, 'x') + key + "tail";
  EXPECT_EQ(w.shown_head(straddling, 40), std::string(38, 'x') + "***");
  EXPECT_EQ(Withheld().shown_head(straddling, 5), "xxxxx");
}

// Masking reads each position of a text a bounded number of times, whatever the text: texts of
// a megabyte made to make a scan look far ahead (a "&" never closed, a "%25" escaped again and
// again, a run of backslashes) or to branch at every step are masked in a time in proportion to
// their length (each would take minutes if the work grew with its square).
TEST(Withheld, MaskingWorkGrowsWithTheTextNotItsSquare) {
  const Withheld w = of({R"(p&ss%w\\rd+1)", "Ek/7+Qz9==", "k3yK3yK3y"});
  constexpr std::size_t kSize = std::size_t{1} << 20;
  const auto repeated = [](std::string_view unit) {
    std::string out;
    while (out.size() < kSize) out += unit;
    return out;
  };
  const std::string texts[] = {
      std::string(kSize, '&'),
      "%" + repeated("25"),
      repeated("%25"),
      std::string(kSize, '\\'),
      repeated("&#x"),
      repeated(R"(p&amp;ss%25w\\\\r)"),  // a near miss of the first value, branching at every escape
      repeated("Ek%2F7%2BQz%3D%3D"),     // of the second, a character short
      repeated("Ek&sol;7&plus;Qz&equals;"),
      repeated("Ek&amp;sol;7%20Qz&amp;amp;equals;"),  // escaped twice and alike, a character short
      repeated("&amp;amp;amp;amp;"),
      std::string(kSize, '+'),
  };
  for (const auto& text : texts) EXPECT_EQ(w.shown(text), text) << text.substr(0, 16);
  const std::string quoted = repeated(R"(p&amp;ss%25w\\\\rd%2B1 )");
  const std::string shown = w.shown(quoted);
  EXPECT_EQ(shown, repeated("*** ").substr(0, shown.size()));
  EXPECT_EQ(shown.find_first_not_of("* "), std::string::npos);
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
