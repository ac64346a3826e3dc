// Every exception names where it was raised inside the project ("FORMAT/MzMLFile"), never a
// path of the machine that built the library.
#include <varnel/FORMAT/Base64.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/cv/ControlledVocabulary.h>
#include <varnel/core/datastructures/Param.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/format/ParamXMLFile.h>
#include <varnel/core/metadata/MetaInfoRegistry.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Varnel;

// Runs each failing call in turn and checks the place of the throw twice: as getFile() returns it
// and as it is written into the what() text.
TEST(ExceptionLocation, ProjectRelativeEverywhere)
{
  struct Case
  {
    const char* what;
    // The call is stored as a function so that it runs inside the try block below and not while
    // the table is built.
    std::function<void()> raise;
    const char* file; // expected location, or empty where any project-relative one will do
  };
  const std::vector<Case> cases = {
    {"stream without consumer", [] { MzMLFile().transform("x.mzML", nullptr); }, "FORMAT/MzMLFile"},
    {"store into a missing folder",
     [] { MzMLFile().store("/nonexistent-dir/out.mzML", MSExperiment<>()); }, "core/system/AtomicOutputFile"},
    {"unknown meta value id", [] { MetaInfoRegistry::instance().getName(4000000000u); }, "core/metadata/MetaInfoRegistry"},
    {"missing mzML file", [] { MSExperiment<> e; MzMLFile().load("/nonexistent-dir/in.mzML", e); }, ""},
    {"old mzML version",
     [] { MSExperiment<> e; MzMLFile().load(std::string(VARNEL_TEST_DATA_DIR) + "/mzml/1min.mzML", e); }, ""},
    {"bad base64", [] { std::vector<double> out; Base64().decode("@@@@", Base64::BYTEORDER_LITTLEENDIAN, out); }, ""},
    {"missing OBO file", [] { ControlledVocabulary().loadFromOBO("MS", "/nonexistent-dir/x.obo"); }, ""},
    {"missing parameter file", [] { Param p; ParamXMLFile().load("/nonexistent-dir/x.ini", p); }, ""},
    {"not a number", [] { String("x").toDouble(); }, "core/datastructures/String"},
  };
  for (const Case& c : cases)
  {
    // Adds the name of the case to the failures reported in this round.
    SCOPED_TRACE(c.what);
    try
    {
      c.raise();
      // Records a failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "nothing raised";
    }
    catch (const Exception::BaseException& e)
    {
      const std::string file = e.getFile();
      // Only the exact match is optional; the checks after it apply to every case.
      if (*c.file) { EXPECT_EQ(file, c.file); }
      EXPECT_FALSE(file.empty());
      EXPECT_NE(file.front(), '/') << file;
      EXPECT_EQ(file.find("src/"), std::string::npos) << file;
      EXPECT_EQ(file.find(".cpp"), std::string::npos) << file;
      // The macro has to be a string literal, because it is joined with "/src" at compile time.
      EXPECT_EQ(std::string(e.what()).find(VARNEL_SOURCE_DIR "/src"), std::string::npos) << e.what();
      // The colon ends the match right after the file name, so the full name must be there while
      // the number behind it stays open.
      EXPECT_NE(std::string(e.what()).find("(in " + file + ":"), std::string::npos) << e.what();
    }
  }
}

// A compiler's __FILE__ handed in by code of the library still comes out project-relative.
TEST(ExceptionLocation, CompilerPathsAreShortened)
{
  // Shaped like a full source path; the folder, the "src/varnel/" part and the ".cpp" ending must
  // all be gone from the result.
  const std::string built = std::string(VARNEL_SOURCE_DIR) + "/src/varnel/FORMAT/HANDLERS/MzMLHandler.cpp";
  Exception::ParseError e(built.c_str(), 12, "<unknown>", "x.mzML", "broken");
  EXPECT_STREQ(e.getFile(), "FORMAT/HANDLERS/MzMLHandler");
  EXPECT_NE(std::string(e.what()).find("(in FORMAT/HANDLERS/MzMLHandler:12)"), std::string::npos) << e.what();
  // A location that is already relative passes through unchanged. The temporary exception lives
  // until the comparison is done, so the returned pointer is still valid there.
  EXPECT_STREQ(Exception::ConversionError("core/datastructures/String", 3, "<unknown>", "m").getFile(),
               "core/datastructures/String");
}
