// mzML whose namespace is bound to a prefix (<m:spectrum>) reads as the same document with the
// namespace as default; a document that is not mzML is refused, naming the file.

#include "ReadTestSupport.h"

#include <varnel/FORMAT/HANDLERS/BinaryTextDiverter.h>
#include <varnel/core/concept/Exception.h>

#include <gmock/gmock.h>

using namespace Varnel;
using namespace ReadTest;
using ::testing::HasSubstr;

namespace
{
  // Made from tiny.pwiz.1.1.mzML by tests/fixtures/prefixed/make_prefixed.py.
  const std::string kPrefixed = std::string(VARNEL_TEST_FIXTURES_DIR) + "/prefixed/tiny.prefixed.mzML";

  Experiment quietLoad(const std::string& path)
  {
    LogRecorder quiet;
    Experiment e;
    MzMLFile().load(path, e);
    return e;
  }
}

TEST(PrefixedNamespace, LoadsAndStreamsAsTheUnprefixedFile)
{
  const Experiment plain = quietLoad(sharedFile("tiny.pwiz.1.1.mzML"));
  Experiment prefixed = quietLoad(kPrefixed);
  ASSERT_EQ(prefixed.getNrSpectra(), 4u);
  ASSERT_EQ(prefixed.getNrChromatograms(), 2u);
  EXPECT_TRUE(prefixed.getSpectra() == plain.getSpectra());
  EXPECT_TRUE(prefixed.getChromatograms() == plain.getChromatograms());
  static_cast<DocumentIdentifier&>(prefixed) = plain; // the file names differ
  EXPECT_TRUE(static_cast<const ExperimentalSettings&>(prefixed) == static_cast<const ExperimentalSettings&>(plain));

  // The counting pass of transform finds the prefixed elements too.
  std::uint64_t spectra = 0, chromatograms = 0;
  ASSERT_TRUE(Internal::BinaryTextDiverter::countItems(kPrefixed, spectra, chromatograms));
  EXPECT_EQ(spectra, 4u);
  EXPECT_EQ(chromatograms, 2u);
  RecordingConsumer consumer;
  {
    LogRecorder quiet;
    MzMLFile().transform(kPrefixed, &consumer);
  }
  ASSERT_FALSE(consumer.calls.empty());
  EXPECT_EQ(consumer.calls.front(), "size 4 2");
  EXPECT_TRUE(consumer.spectra == plain.getSpectra());
  EXPECT_TRUE(consumer.chromatograms == plain.getChromatograms());
}

// Whatever prefix binds the namespace, and wherever it is declared, the elements in it are read;
// elements of other namespaces are passed over.
TEST(PrefixedNamespace, ElementsAreReadByNamespaceNotByPrefix)
{
  const std::string plain = document({spectrum5("s1"), spectrum5("s2", 2)}, {chromatogram4("c1")});
  const Experiment expected = quietLoad(TempFile(plain).path);
  ASSERT_EQ(expected.getNrSpectra(), 2u);

  struct Case
  {
    const char* what;
    std::string text;
  };
  std::string prefixed = plain;
  // <name and </name become <p:name, the default declaration a prefixed one.
  for (std::size_t at = prefixed.find('<'); at != std::string::npos; at = prefixed.find('<', at + 1))
  {
    const std::size_t name = at + (prefixed[at + 1] == '/' ? 2 : 1);
    if (std::isalpha(static_cast<unsigned char>(prefixed[name]))) prefixed.insert(name, "p:");
  }
  const std::string ns = "xmlns=\"http://psi.hupo.org/ms/mzml\"";
  const std::string declared = std::string(prefixed).replace(prefixed.find(ns), ns.size(), "xmlns:p=\"http://psi.hupo.org/ms/mzml\"");
  std::string foreign = plain;
  foreign.insert(foreign.find("<spectrum "), "<o:spectrum xmlns:o=\"urn:other\" id=\"x\" defaultArrayLength=\"0\"/>\n"
                                             "<spectrum xmlns=\"urn:other\" id=\"y\" defaultArrayLength=\"0\"/>\n");
  std::string on_run = plain;
  on_run.replace(on_run.find("<run"), 4, "<q:run xmlns:q=\"http://psi.hupo.org/ms/mzml\"");
  on_run.replace(on_run.find("</run>"), 6, "</q:run>");
  const Case cases[] = {
    {"prefix declared on the root", declared},
    {"prefix declared on the run", on_run},
    {"elements of another namespace", foreign},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const Experiment got = quietLoad(TempFile(c.text).path);
    EXPECT_TRUE(got.getSpectra() == expected.getSpectra());
    EXPECT_TRUE(got.getChromatograms() == expected.getChromatograms());
  }
}

// The counting pass of transform follows the declarations as the reader does: spectra under a
// second prefix bound to the namespace are counted, and it agrees with the load.
TEST(PrefixedNamespace, TheCountFollowsTheDeclarations)
{
  std::string text = document({spectrum5("s1"), spectrum5("s2", 2)}, {chromatogram4("c1")});
  const std::string ns = "xmlns=\"http://psi.hupo.org/ms/mzml\"";
  text.replace(text.find(ns), ns.size(), ns + " xmlns:n=\"http://psi.hupo.org/ms/mzml\"");
  for (const std::string tag : {"<spectrum ", "</spectrum>"})
  {
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 3))
      text.insert(at + (tag[1] == '/' ? 2 : 1), "n:");
  }
  ASSERT_NE(text.find("</n:spectrum>"), std::string::npos);
  const TempFile f(text);
  std::uint64_t spectra = 0, chromatograms = 0;
  ASSERT_TRUE(Internal::BinaryTextDiverter::countItems(f.path, spectra, chromatograms));
  EXPECT_EQ(spectra, 2u);
  EXPECT_EQ(chromatograms, 1u);
  EXPECT_EQ(quietLoad(f.path).getNrSpectra(), 2u);
}

TEST(PrefixedNamespace, OtherDocumentsAreRefusedNamingTheFile)
{
  const std::string body = "<run id=\"r\" defaultInstrumentConfigurationRef=\"ic\"/>";
  for (const std::string& text : {
         std::string("<?xml version=\"1.0\"?>\n<html><body/></html>\n"),
         "<?xml version=\"1.0\"?>\n<x:mzML xmlns:x=\"urn:other\" version=\"1.1.0\">" + body + "</x:mzML>\n",
         "<?xml version=\"1.0\"?>\n<mzML xmlns=\"urn:other\" version=\"1.1.0\">" + body + "</mzML>\n",
         "<?xml version=\"1.0\"?>\n<m:mzML version=\"1.1.0\">" + body + "</m:mzML>\n", // unbound prefix
       })
  {
    SCOPED_TRACE(text);
    TempFile file(text);
    Experiment e;
    try
    {
      MzMLFile().load(file.path, e);
      ADD_FAILURE() << "loaded";
    }
    catch (const Exception::ParseError& error)
    {
      EXPECT_THAT(error.getMessage(), HasSubstr("Not an mzML document"));
      EXPECT_THAT(error.what(), HasSubstr(file.path));
    }
  }
}
