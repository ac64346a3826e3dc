/*
 * Builds small Param trees in memory and reads them back through colon-separated paths, covering
 * order, refused calls, restrictions and tags. Each test starts from its own empty Param, so none
 * depends on another. The exception type matters: IllegalArgument stands for a bad path, a name
 * clash or a misapplied restriction, InvalidValue for a value that does not fit its entry. Several
 * tests also check that a refused call leaves the tree as it was.
 */
#include <varnel/core/concept/Exception.h>
#include <varnel/core/datastructures/Param.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Varnel;

TEST(Param, PathsCreateSectionsAndIterationKeepsInsertionOrder)
{
  Param p;
  EXPECT_TRUE(p.empty());
  p.setValue("zeta", 1, "first entry at the top");
  p.setValue("peaks:width", 0.5, "peak width", {"advanced"});
  p.setValue("peaks:mode", "fast");
  // Creates the sections alpha and alpha:deep on the way. exists() answers for entries and
  // hasSection() for sections, hence the false for alpha:deep below.
  p.setValue("alpha:deep:list", IntList{1, 2});
  p.setValue("peaks:filter:charges", IntList{2, 3});
  p.setValue("peaks:area", StringList{"a", "b"});
  p.setValue("beta", DoubleList{});
  p.setSectionDescription("peaks", "Peak picking");
  // Redefining keeps the entry where it was.
  p.setValue("peaks:mode", "exact", "mode");

  EXPECT_EQ(p.getValue("peaks:width").toDouble(), 0.5);
  EXPECT_EQ(p.getValue("peaks:mode").toString(), "exact");
  EXPECT_EQ(p.getDescription("peaks:mode"), "mode");
  EXPECT_EQ(p.getSectionDescription("peaks"), "Peak picking");
  EXPECT_TRUE(p.hasSection("peaks:filter"));
  EXPECT_FALSE(p.hasSection("peaks:width"));
  EXPECT_TRUE(p.exists("alpha:deep:list"));
  EXPECT_FALSE(p.exists("alpha:deep"));
  EXPECT_TRUE(p.hasTag("peaks:width", "advanced"));
  // Eight setValue calls, but the second one for peaks:mode redefines an entry, so seven remain.
  EXPECT_EQ(p.size(), 7u);

  std::vector<String> names;
  for (auto it = p.begin(); it != p.end(); ++it) names.push_back(it.getName() + "=" + it->value.toString());
  // Within a section its own entries come before its subsections, each group in insertion order.
  // So beta, added after the peaks entries, still follows zeta, and peaks:area precedes the older
  // peaks:filter:charges.
  EXPECT_EQ(names, (std::vector<String>{"zeta=1", "beta=[]", "peaks:width=0.5", "peaks:mode=exact",
                                        "peaks:area=[a, b]", "peaks:filter:charges=[2, 3]", "alpha:deep:list=[1, 2]"}));

  p.remove("peaks:filter");
  p.remove("zeta");
  // Removing an unknown path is a no-op, not an error.
  p.remove("no:such:thing");
  EXPECT_FALSE(p.hasSection("peaks:filter"));
  // Seven less peaks:filter:charges, which goes with its section, and zeta.
  EXPECT_EQ(p.size(), 5u);
  p.clear();
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.begin(), p.end());
}

TEST(Param, RefusesMalformedKeysEmptyValuesAndNameClashes)
{
  Param p;
  p.setValue("a:b", 1);
  for (const char* key : {"", ":x", "x:", "x::y", ":"})
  {
    EXPECT_THROW(p.setValue(key, 1), Exception::IllegalArgument) << key;
    EXPECT_THROW(p.getValue(key), Exception::IllegalArgument) << key;
  }
  EXPECT_THROW(p.setValue("x", DataValue()), Exception::IllegalArgument);
  EXPECT_THROW(p.setValue("a", 2), Exception::IllegalArgument);        // 'a' is a section
  EXPECT_THROW(p.setValue("a:b:c", 2), Exception::IllegalArgument);    // 'b' is an entry
  EXPECT_THROW(p.setSectionDescription("a:b", "d"), Exception::IllegalArgument);
  // 2^40 does not fit an int, so it is refused rather than truncated.
  EXPECT_THROW(p.setValue("big", DataValue(1LL << 40)), Exception::InvalidValue);
  EXPECT_THROW(p.getValue("a:missing"), Exception::IllegalArgument);
  EXPECT_THROW(p.getSectionDescription("nope"), Exception::IllegalArgument);
  EXPECT_THROW(p.updateValue("nope", 1), Exception::IllegalArgument);
  // Nothing of the refused calls was left behind.
  EXPECT_EQ(p.getRoot().nodes.size(), 1u);
  EXPECT_EQ(p.size(), 1u);
}

TEST(Param, UpdateValueHonoursTypeAndRestrictions)
{
  Param p;
  p.setValue("i", 5, "integer", {"t"});
  p.setMinInt("i", 0);
  p.setMaxInt("i", 10);
  p.setValue("d", 0.5);
  p.setMinFloat("d", 0.0);
  p.setMaxFloat("d", 1.0);
  p.setValue("s", "fast");
  p.setValidStrings("s", {"fast", "slow"});
  p.setValue("il", IntList{1});
  p.setMinInt("il", 1);
  p.setValue("dl", DoubleList{0.1});
  p.setMaxFloat("dl", 1.0);
  p.setValue("sl", StringList{"x"});
  p.setValidStrings("sl", {"x", "y"});
  p.setValue("free", 1.5);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    const char* key;
    DataValue value;
    bool accepted;
  };
  // The cases share one Param and run in order, so accepted values carry over: i goes 5, 0, 10 and
  // must still be 10 after 11 and -1 are refused. Bounds are inclusive, and int and double are not
  // converted into each other. Lists are checked item by item: {1, 0} fails a minimum of 1 because
  // of the 0, while an empty list passes. NaN is refused where bounds are set but accepted by the
  // unrestricted entry.
  const Case cases[] = {
    {"i", 0, true},           {"i", 10, true},         {"i", 11, false},       {"i", -1, false},
    {"i", 2.0, false},        {"i", "3", false},       {"d", 1.0, true},       {"d", 1.0001, false},
    {"d", nan, false},        {"d", 1, false},         {"s", "slow", true},    {"s", "SLOW", false},
    {"il", IntList{1, 9}, true}, {"il", IntList{1, 0}, false}, {"dl", DoubleList{}, true},
    {"dl", DoubleList{0.5, 2.0}, false}, {"sl", StringList{"y", "x"}, true}, {"sl", StringList{"z"}, false},
    {"sl", "x", false},       {"free", nan, true},     {"free", inf, true},
  };
  for (const Case& c : cases)
  {
    Param before = p;
    if (c.accepted)
    {
      EXPECT_NO_THROW(p.updateValue(c.key, c.value)) << c.key << " " << c.value.toString();
      // Compared as text because NaN is not equal to itself.
      EXPECT_EQ(p.getValue(c.key).toString(), c.value.toString());
    }
    else
    {
      EXPECT_THROW(p.updateValue(c.key, c.value), Exception::InvalidValue) << c.key << " " << c.value.toString();
      EXPECT_EQ(p.getValue(c.key), before.getValue(c.key)) << c.key;
    }
  }
  // Restrictions, description and tags survive an update.
  p.updateValue("i", 7);
  EXPECT_EQ(p.getEntry("i").max_int, 10);
  EXPECT_EQ(p.getDescription("i"), "integer");
  EXPECT_TRUE(p.hasTag("i", "t"));
}

TEST(Param, RestrictionsMustFitTheTypeAndTheCurrentValue)
{
  Param p;
  p.setValue("i", 5);
  p.setValue("s", "a");
  p.setValue("d", 2.0);
  EXPECT_THROW(p.setMinFloat("i", 0), Exception::IllegalArgument);
  EXPECT_THROW(p.setValidStrings("i", {"5"}), Exception::IllegalArgument);
  EXPECT_THROW(p.setMinInt("s", 0), Exception::IllegalArgument);
  EXPECT_THROW(p.setMaxInt("d", 0), Exception::IllegalArgument);

  // Taken after the calls with the wrong kind of restriction, so the comparison below covers the
  // four that follow.
  const Param before = p;
  EXPECT_THROW(p.setMinInt("i", 6), Exception::InvalidValue);
  EXPECT_THROW(p.setValidStrings("s", {"b"}), Exception::InvalidValue);
  EXPECT_THROW(p.setMaxFloat("d", 1.0), Exception::InvalidValue);
  EXPECT_THROW(p.setMinFloat("d", std::nan("")), Exception::IllegalArgument);
  EXPECT_EQ(p, before);

  p.setMaxInt("i", 5);
  // The same call gave InvalidValue above. With the maximum at 5, the clash between the bounds is
  // reported instead of the clash with the value 5.
  EXPECT_THROW(p.setMinInt("i", 6), Exception::IllegalArgument); // above the maximum
  // Redefining an entry drops its restrictions.
  p.setValue("i", 100);
  // The largest int stands for no upper limit. Had the old maximum of 5 survived, it would exclude
  // the new value 100.
  EXPECT_EQ(p.getEntry("i").max_int, std::numeric_limits<int>::max());
}

TEST(Param, Tags)
{
  Param p;
  p.setValue("x", 1, "", {"b", "a"});
  p.addTag("x", "c");
  p.addTags("x", {"a", "d"});
  // Tags come back sorted and without duplicates: b, a, then c, then a again and d give a, b, c,
  // d.
  EXPECT_EQ(p.getTags("x"), (StringList{"a", "b", "c", "d"}));
  p.clearTags("x");
  EXPECT_TRUE(p.getTags("x").empty());
  EXPECT_THROW(p.addTag("y", "a"), Exception::IllegalArgument);
}
