// Telling formats apart by their first bytes and by the names they are written to.

#include <varnel/FORMAT/FileFormat.h>
#include <varnel/core/concept/Exception.h>

#include <gmock/gmock.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace Varnel;
using ::testing::HasSubstr;
using Type = FileFormat::Type;

namespace
{
  std::string data(const std::string& path) { return std::string(VARNEL_TEST_DATA_DIR) + "/" + path; }

  // A case holding a type must be recognised as that type. A case without one must be refused with
  // a ParseError whose text contains `found`.
  struct ContentCase
  {
    const char* what;
    std::string head;
    std::optional<Type> type; // none: refused
    const char* found = "";   // what the refusal names
  };
}

TEST(FileFormat, TellsContentByItsFirstBytes)
{
  // Shared by the plain and the indexed imzML case. The mark looked for is a cv with id IMS inside
  // cvList; the case "IMS after cvList" puts the same id text behind the closed list and has to
  // stay mzML.
  const std::string imzml_cv = "<mzML><cvList count=\"2\"><cv id=\"MS\"/><cv id=\"IMS\" URI=\"imagingMS.obo\"/></cvList>";
  // The binary head is built with an explicit length of 6, because a string made from the bare
  // literal would stop at its first zero byte and lose the last two bytes.
  const std::vector<ContentCase> cases = {
    {"mzML", "<?xml version=\"1.0\"?>\n<mzML xmlns=\"http://psi.hupo.org/ms/mzml\">", Type::MzML},
    {"indexed", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<indexedmzML><mzML>", Type::IndexedMzML},
    {"BOM, comment, prefix", "\xEF\xBB\xBF<!-- made by hand -->\n<x:mzML xmlns:x=\"u\">", Type::MzML},
    {"doctype with subset", "<?xml version=\"1.0\"?><!DOCTYPE mzML [<!ENTITY a \"b\">]><mzML>", Type::MzML},
    {"imzML", "<?xml version=\"1.0\"?>\n" + imzml_cv, Type::ImzML},
    {"indexed imzML", "<indexedmzML>" + imzml_cv, Type::ImzML},
    {"IMS after cvList", "<mzML><cvList><cv id=\"MS\"/></cvList><userParam value='id=\"IMS\"'/>", Type::MzML},
    {"mzXML", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<mzXML xmlns=\"http://sashimi\">", Type::MzXML},
    {"MGF", "BEGIN IONS\nTITLE=a\n", Type::MGF},
    {"MGF with header", "# made by hand\nCOM=run 1\nMASS=Monoisotopic\n\nBEGIN IONS\r\n", Type::MGF},
    {"MGF header only", "SEARCH=MIS\nCHARGE=2+\n", Type::MGF},
    {"other XML", "<?xml version=\"1.0\"?>\n<foo a=\"1\">", std::nullopt, "an XML document with root element 'foo'"},
    {"JSON", "  {\"spectra\": []}", std::nullopt, "a JSON document"},
    {"empty", "", std::nullopt, "an empty file"},
    {"binary", std::string("PK\x03\x04\0\0", 6), std::nullopt, "binary data"},
    {"text", "m/z intensity\n100 1\n", std::nullopt, "text starting with 'm/z intensity'"},
    {"lower-case key", "begin ions\n", std::nullopt, "text starting with 'begin ions'"},
    {"unfinished prolog", "<?xml version=\"1.0\"", std::nullopt, "root element is not in its first bytes"},
  };
  for (const ContentCase& c : cases)
  {
    SCOPED_TRACE(c.what);
    if (c.type)
    {
      EXPECT_EQ(FileFormat::ofContent(c.head, "in.x"), *c.type);
      continue;
    }
    // ADD_FAILURE records a wrongly accepted head and lets the remaining cases run. Only
    // ParseError is caught, so a refusal by another exception type also fails the test.
    try
    {
      FileFormat::ofContent(c.head, "in.x");
      ADD_FAILURE() << "accepted";
    }
    catch (const Exception::ParseError& e)
    {
      EXPECT_THAT(e.what(), HasSubstr("in.x"));
      EXPECT_THAT(e.what(), HasSubstr(c.found));
    }
  }
}

TEST(FileFormat, TellsRealFilesPlainAndCompressed)
{
  // The process id keeps test runs that share the temporary directory from deleting each other's
  // files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("varnel_ff_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string gz = (dir / "small.mzXML.gz").string();
  // With -c gzip writes to its output and leaves the test data as it is. The compressed file is
  // needed below, so a failing command stops the test here.
  ASSERT_EQ(std::system(("gzip -c '" + data("mzxml/tiny.pwiz.1.1.mzXML") + "' > '" + gz + "'").c_str()), 0);
  // The second member of Detected says whether the file is gzip-compressed. The type is that of
  // the content inside, so the .gz copy below still gives MzXML.
  EXPECT_EQ(FileFormat::ofFile(data("mzml/small.mzML")), (FileFormat::Detected{Type::IndexedMzML, false}));
  EXPECT_EQ(FileFormat::ofFile(data("mzml/small.32bit_noindex.mzML")), (FileFormat::Detected{Type::MzML, false}));
  EXPECT_EQ(FileFormat::ofFile(data("mzxml/small.zlib.mzXML")), (FileFormat::Detected{Type::MzXML, false}));
  EXPECT_EQ(FileFormat::ofFile(gz), (FileFormat::Detected{Type::MzXML, true}));
  EXPECT_THROW(FileFormat::ofFile((dir / "missing.mzML").string()), Exception::FileNotFound);
  std::filesystem::remove_all(dir);
}

TEST(FileFormat, TellsTheFormatToWriteByName)
{
  // Extensions match in any letter case, a trailing .gz only sets the compressed flag, and a dot
  // in a directory name such as dir.x does not count.
  const std::vector<std::pair<const char*, FileFormat::Detected>> names = {
    {"a.mzML", {Type::MzML, false}},     {"a.MZML.GZ", {Type::MzML, true}},   {"dir.x/a.imzML", {Type::ImzML, false}},
    {"a.mzXML", {Type::MzXML, false}},   {"a.mzxml.gz", {Type::MzXML, true}}, {"a.mgf", {Type::MGF, false}},
    {"a.MGF.gz", {Type::MGF, true}}};
  for (const auto& [name, expected] : names)
  {
    SCOPED_TRACE(name);
    EXPECT_EQ(FileFormat::ofName(name), expected);
  }
  // Each name fails differently: an unknown extension, .gz with no format before it, a format name
  // without a dot, and a compression suffix other than .gz.
  for (const char* name : {"a.txt", "a.gz", "mzML", "a.mzML.bz2"})
  {
    SCOPED_TRACE(name);
    try
    {
      FileFormat::ofName(name);
      ADD_FAILURE() << "accepted";
    }
    catch (const Exception::IllegalArgument& e)
    {
      EXPECT_THAT(e.what(), HasSubstr(std::string("'") + name + "'"));
    }
  }
}
