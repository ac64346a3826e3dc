/*
 * Checks a store of named values that lists its keys in insertion order and answers to a name or
 * to the number the registry ties to that name. Each test fills its own store, while the registry
 * is one shared instance, so numbers are taken from the store and never written as constants.
 */
#include <varnel/core/concept/Exception.h>
#include <varnel/core/metadata/MetaInfoInterface.h>
#include <varnel/core/metadata/MetaInfoRegistry.h>

#include <gtest/gtest.h>

using namespace Varnel;

TEST(MetaInfoInterface, KeysComeBackInInsertionOrder)
{
  MetaInfoInterface m;
  m.setMetaValue("zeta", DataValue(1));
  m.setMetaValue("alpha", DataValue("x"));
  m.setMetaValue("mid", DataValue(2.5));
  m.setMetaValue("zeta", DataValue(7)); // replacing keeps the place

  // The old entry shows that getKeys replaces the vector's contents instead of appending.
  std::vector<String> keys{"stale"};
  m.getKeys(keys);
  EXPECT_EQ(keys, (std::vector<String>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(m.getMetaValue("zeta"), DataValue(7));

  m.removeMetaValue("zeta");
  m.setMetaValue("zeta", DataValue(8)); // set again after removal goes last
  m.getKeys(keys);
  EXPECT_EQ(keys, (std::vector<String>{"alpha", "mid", "zeta"}));
}

TEST(MetaInfoInterface, NumericKeysMatchNames)
{
  MetaInfoInterface m;
  m.setMetaValue("numeric key test", DataValue(3));
  std::vector<unsigned> ids;
  m.getKeys(ids);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(MetaInfoRegistry::instance().getName(ids[0]), "numeric key test");
  EXPECT_EQ(m.getMetaValue(ids[0]), DataValue(3));

  // Writing by number must reach the entry made by name, so 3 becomes 4 there.
  m.setMetaValue(ids[0], DataValue(4));
  EXPECT_EQ(m.getMetaValue("numeric key test"), DataValue(4));
  EXPECT_TRUE(m.metaValueExists(ids[0]));
}

TEST(MetaInfoInterface, AbsentValuesAreEmpty)
{
  MetaInfoInterface m;
  EXPECT_TRUE(m.isMetaEmpty());
  EXPECT_TRUE(m.getMetaValue("never registered anywhere").isEmpty());
  EXPECT_FALSE(m.metaValueExists("never registered anywhere"));
  m.removeMetaValue("never registered anywhere"); // no effect, no throw
  m.setMetaValue("a", DataValue(1));
  m.clearMetaInfo();
  EXPECT_TRUE(m.isMetaEmpty());
  // Unlike a missing key, an index beyond the registered names throws.
  EXPECT_THROW(MetaInfoRegistry::instance().getName(1u << 30), Exception::IndexOverflow);
}
