#include "maranthex/src/trader/id_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using maranthex::trader::id_set::IdSet;

TEST(IdSet, HoldsEveryIdAddedThroughItsGrowthAndNothingElse) {
  IdSet set;
  std::vector<std::string> ids;
  // Ids sharing long prefixes and differing in length, as generated and user-given ids do; an
  // empty id is an id like another.
  for (int i = 0; i < 5000; ++i) ids.push_back("a68817f81797313099086" + std::to_string(i));
  ids.push_back("");
  for (const auto& id : ids) {
    EXPECT_FALSE(set.contains(id)) << id;
    set.insert(id);
    set.insert(id);  // a second insert keeps one
  }
  EXPECT_EQ(set.size(), ids.size());
  for (const auto& id : ids) EXPECT_TRUE(set.contains(id)) << id;
  for (const char* other : {"a68817f81797313099086", "a68817f817973130990865000", "a68817f81797313099086-1", "x"})
    EXPECT_FALSE(set.contains(other)) << other;
}

}  // namespace
