// What a document makes the reader say reaches the log safely and in measure: text from the file
// cannot act on a terminal, and one fault repeated through the file is shown a few times, then
// counted, for each read.

#include "ReadTestSupport.h"

#include <gmock/gmock.h>

using namespace Varnel;
using namespace ReadTest;
using ::testing::HasSubstr;

TEST(RepeatedWarnings, EachReadShowsAFewOfAKindThenCountsThem)
{
  std::vector<std::string> spectra;
  for (int i = 0; i < 40; ++i)
  {
    std::string unknown;
    for (int k = 0; k < 5; ++k) unknown += cv("MS:99" + std::to_string(10000 + 5 * i + k), "made up");
    spectra.push_back(spectrum5("scan=" + std::to_string(i + 1), 1, unknown));
  }
  // XML 1.1 lets a document carry ESC and BEL as character references.
  std::string text = document(spectra);
  text.replace(0, text.find("?>"), "<?xml version=\"1.1\" encoding=\"utf-8\"");
  text.insert(text.find("<cvParam", text.find("<spectrum ")),
              cv("MS:1000130", "positive scan&#x1b;]0;title&#x7;&#x1b;[2J"));
  TempFile file(text);

  const auto check = [](const LogRecorder& log) {
    EXPECT_EQ(log.count("Unknown cvParam"), 11) << log.all();
    EXPECT_EQ(log.count("and 190 more like this: "), 1) << log.all();
    EXPECT_EQ(log.count("positive scan\\x1b]0;title\\x07\\x1b[2J"), 1) << log.all();
    EXPECT_EQ(log.all().find('\x1b'), std::string::npos);
  };
  for (int read = 0; read < 2; ++read)
  {
    SCOPED_TRACE(read);
    LogRecorder log;
    Experiment e;
    MzMLFile().load(file.path, e);
    EXPECT_EQ(e.size(), 40u);
    check(log);
  }
  LogRecorder log;
  RecordingConsumer consumer;
  MzMLFile().transform(file.path, &consumer);
  EXPECT_EQ(consumer.spectra.size(), 40u);
  check(log);
}
