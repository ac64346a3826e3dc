// varnel index: restart points of a gzip file saved beside it, the statuses and messages.
#include "CliTestSupport.h"

using namespace Varnel::CliTest;

TEST(IndexCommand, SavesRestartPointsOnlyWhereTheyAreMissing)
{
  Sandbox box;
  ASSERT_EQ(std::system(("gzip -c " + quote(mzml("small.mzML")) + " > " + quote(box.path("theirs.mzML.gz"))).c_str()), 0);
  Outcome r = box.run({"index", "theirs.mzML.gz"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "wrote 'theirs.mzML.gz.gzi'")) << r.err;
  EXPECT_TRUE(fs::exists(box.path("theirs.mzML.gz.gzi")));
  // A later read of a spectrum takes the saved points, with nothing to warn about.
  r = box.run({"spectrum", "theirs.mzML.gz", "--index", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "gzi")) << r.err;

  // Written here: the file carries its own table, nothing beside it.
  ASSERT_EQ(box.run({"convert", mzml("small.mzML"), "ours.mzML.gz"}).status, 0);
  r = box.run({"index", "-q", "ours.mzML.gz"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(box.path("ours.mzML.gz.gzi")));

  // What cannot be indexed fails with status 3, and the other files are still done.
  r = box.run({"index", mzml("small.mzML"), "missing.mzML.gz", "theirs.mzML.gz"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.err, "is not gzip-compressed")) << r.err;
  EXPECT_TRUE(contains(r.err, "missing.mzML.gz")) << r.err;
  EXPECT_TRUE(contains(r.err, "wrote 'theirs.mzML.gz.gzi'")) << r.err;
  EXPECT_EQ(box.run({"index"}).status, 2);
}
