// varnel convert between mzML, mzXML and MGF: the input told by its content, the output by its
// name; the peaks survive each way, other software reads what is written, and an input of no
// known format is refused.
#include "CliTestSupport.h"

#include <varnel/FORMAT/MGFFile.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/MzXMLFile.h>
#include <varnel/core/concept/LogStream.h>

#include <functional>

using namespace Varnel;
using namespace Varnel::CliTest;

namespace
{
  using Map = MzMLFile::MapType;

  // The readers' warnings about the test files are not what is tested.
  struct Quiet
  {
    Log::Sink previous = Log::setSink([](Log::Level, const std::string&) {});
    ~Quiet() { Log::setSink(previous); }
  };

  std::string mzxml(const std::string& name) { return std::string(VARNEL_TEST_DATA_DIR) + "/mzxml/" + name; }

  Map loadMzML(const std::string& path)
  {
    Map map;
    MzMLFile().load(path, map);
    return map;
  }

  Map loadMzXML(const std::string& path)
  {
    Map map;
    MzXMLFile().load(path, map);
    return map;
  }

  Map loadMGF(const std::string& path)
  {
    Map map;
    MGFFile().load(path, map);
    return map;
  }

  // Only the spectra `keep` lets through.
  Map only(const Map& map, const std::function<bool(const Map::SpectrumType&)>& keep)
  {
    Map kept;
    for (const auto& s : map.getSpectra())
      if (keep(s)) kept.addSpectrum(s);
    return kept;
  }

  bool ms2(const Map::SpectrumType& s) { return s.getMsLevel() == 2; }

  // Same spectra in the same order: level, time and every peak (exactly).
  void expectSamePeaks(const Map& expected, const Map& actual, double rt_tolerance = 1e-6)
  {
    ASSERT_EQ(expected.getNrSpectra(), actual.getNrSpectra());
    for (std::size_t i = 0; i < expected.getNrSpectra(); ++i)
    {
      const auto& e = expected[i];
      const auto& a = actual[i];
      SCOPED_TRACE("spectrum " + std::to_string(i) + " (" + e.getNativeID() + ")");
      EXPECT_EQ(e.getMsLevel(), a.getMsLevel());
      EXPECT_NEAR(e.getRetentionTime(), a.getRetentionTime(), rt_tolerance);
      ASSERT_EQ(e.size(), a.size());
      for (std::size_t p = 0; p < e.size(); ++p)
      {
        ASSERT_EQ(e[p].getMZ(), a[p].getMZ()) << "peak " << p;
        ASSERT_EQ(e[p].getIntensity(), a[p].getIntensity()) << "peak " << p;
      }
    }
  }
}

TEST(ConvertFormats, MzMLThroughMzXMLBackToMzMLKeepsThePeaks)
{
  const Quiet quiet;
  Sandbox box;
  const Map original = loadMzML(mzml("small.mzML"));
  for (const std::string name : {"small.mzXML", "small.mzXML.gz"})
  {
    SCOPED_TRACE(name);
    Outcome r = box.run({"convert", "-q", "--zlib", mzml("small.mzML"), name});
    ASSERT_EQ(r.status, 0) << r.err;
    expectSamePeaks(original, loadMzXML(box.path(name)));
    r = box.run({"convert", "-q", name, "back.mzML"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectSamePeaks(original, loadMzML(box.path("back.mzML")));
    r = box.run({"--noout", "--schema", std::string(VARNEL_TEST_DATA_DIR) + "/schema/mzML1.1.0_idx.xsd", "back.mzML"},
                "xmllint");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // Another reader takes our mzXML too.
  Outcome r = box.run({"--mzML", "-o", "ms", "small.mzXML"}, "msconvert");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(ConvertFormats, MzMLToMGFKeepsTheMS2Peaks)
{
  const Quiet quiet;
  Sandbox box;
  const Map original = loadMzML(mzml("small.mzML"));
  for (const std::string name : {"small.mgf", "small.MGF.gz"})
  {
    SCOPED_TRACE(name);
    Outcome r = box.run({"convert", mzml("small.mzML"), name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "wrote '" + name + "': 34 spectra")) << r.err;
    expectSamePeaks(only(original, ms2), loadMGF(box.path(name)));
  }
  // An MGF read back into mzML keeps them too.
  Outcome r = box.run({"convert", "-q", "small.mgf", "back.mzML"});
  ASSERT_EQ(r.status, 0) << r.err;
  expectSamePeaks(only(original, ms2), loadMzML(box.path("back.mzML")));
}

// The converter peer's mzXML of a run gives the spectra our reader finds in its mzML (those it
// can say in mzXML: each is found by its scan number).
TEST(ConvertFormats, MsconvertMzXMLGivesTheSpectraOfTheOriginalMzML)
{
  const Quiet quiet;
  const std::vector<std::pair<std::string, std::string>> pairs = {
    {"tiny.pwiz.1.1.mzXML", "tiny.pwiz.1.1.mzML"},
    {"small.zlib.mzXML", "small.mzML"},
  };
  for (const auto& [in, original] : pairs)
  {
    SCOPED_TRACE(in);
    Sandbox box;
    Outcome r = box.run({"convert", "-q", mzxml(in), "out.mzML"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Map converted = loadMzML(box.path("out.mzML"));
    const Map all = loadMzML(mzml(original));
    Map expected;
    for (const auto& s : converted.getSpectra())
    {
      const std::string scan = " " + s.getNativeID();
      for (const auto& o : all.getSpectra())
      {
        const std::string id = " " + o.getNativeID();
        if (id.size() >= scan.size() && id.compare(id.size() - scan.size(), scan.size(), scan) == 0) expected.addSpectrum(o);
      }
    }
    EXPECT_GE(converted.getNrSpectra(), 3u);
    // The converter writes times to fewer digits, and none as zero.
    for (auto& s : expected.getSpectra())
      if (s.getRetentionTime() < 0) s.setRetentionTime(0);
    expectSamePeaks(expected, converted, 1e-4);
    r = box.run({"--noout", "--schema", std::string(VARNEL_TEST_DATA_DIR) + "/schema/mzML1.1.0_idx.xsd", "out.mzML"},
                "xmllint");
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The reading filters and subsets choose from an mzXML what they choose from the same run's mzML.
TEST(ConvertFormats, FiltersChooseFromMzXMLAsFromMzML)
{
  const Quiet quiet;
  const std::vector<std::vector<std::string>> filters = {
    {"--ms-level", "2", "--rt", "5:20"},
    {"--mz", "400:800", "--intensity-min", "50", "--sort"},
    {"--index", "0-9,20"},
  };
  for (const auto& filter : filters)
  {
    SCOPED_TRACE(filter.front());
    Sandbox box;
    std::vector<std::string> args = {"convert", "-q"};
    args.insert(args.end(), filter.begin(), filter.end());
    std::vector<std::string> from_mzml = args, from_mzxml = args;
    from_mzml.insert(from_mzml.end(), {mzml("small.mzML"), "a.mzML"});
    from_mzxml.insert(from_mzxml.end(), {mzxml("small.zlib.mzXML"), "b.mzML"});
    Outcome r = box.run(from_mzml);
    ASSERT_EQ(r.status, 0) << r.err;
    r = box.run(from_mzxml);
    ASSERT_EQ(r.status, 0) << r.err;
    expectSamePeaks(loadMzML(box.path("a.mzML")), loadMzML(box.path("b.mzML")));
  }
}

TEST(ConvertFormats, AnInputOfNoKnownFormatIsRefused)
{
  Sandbox box;
  spit(box.path("notes.txt"), "hello\n");
  spit(box.path("other.xml"), "<?xml version=\"1.0\"?>\n<svg/>\n");
  const int unreadable = box.run({"convert", "missing.mzML", "out.mzML"}).status;
  ASSERT_NE(unreadable, 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"notes.txt", "found text starting with 'hello'"},
    {"other.xml", "found an XML document with root element 'svg'"},
  };
  for (const auto& [name, found] : cases)
  {
    for (const std::string out : {"out.mzML", "out.mgf"})
    {
      Outcome r = box.run({"convert", name, out});
      EXPECT_EQ(r.status, unreadable);
      EXPECT_TRUE(contains(r.err, "cannot read '" + name + "': not a file of a known format")) << r.err;
      EXPECT_TRUE(contains(r.err, found)) << r.err;
      EXPECT_FALSE(fs::exists(box.path(out)));
    }
  }
}

// The mzML encoding options mean nothing to an mzXML or MGF output: the command says so.
TEST(ConvertFormats, EncodingOptionsAnOtherFormatCannotUseAreNamed)
{
  Sandbox box;
  const struct
  {
    std::vector<std::string> options;
    const char* output;
    const char* warning; // empty: none
  } cases[] = {
    {{"--numpress", "linear"}, "a.mgf", "--numpress has no effect on MGF output"},
    {{"--32", "--no-index", "--zlib"}, "b.mgf", "--32, --no-index, --zlib have no effect on MGF output"},
    {{"--64"}, "c.mzXML", "--64 has no effect on mzXML output"},
    {{"--zlib"}, "d.mzXML", ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args{"convert"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(mzml("small.mzML"));
    args.push_back(c.output);
    const Outcome r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (*c.warning) EXPECT_TRUE(contains(r.err, std::string("warning: ") + c.warning)) << r.err;
    else EXPECT_FALSE(contains(r.err, "no effect")) << r.err;
  }
}
