// Replays every input a fuzz target once failed on (tests/fixtures/fuzz/<target>/): each must now
// end in a library exception or a clean result, under the sanitizer build too.
#include "fuzz/FuzzChemistry.h"
#include "fuzz/FuzzDecoders.h"
#include "fuzz/FuzzGzip.h"
#include "fuzz/FuzzIndexed.h"
#include "fuzz/FuzzMarkup.h"
#include "fuzz/FuzzMarkupReaders.h"
#include "fuzz/FuzzMzml.h"
#include "fuzz/FuzzObo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

namespace fs = std::filesystem;

TEST(FuzzRegression, EveryKeptFindingRunsClean)
{
  // Each key is also the name of the target's directory under the fuzz fixtures, so inputs kept in
  // a directory with no entry here are not replayed.
  const std::map<std::string, std::function<int(const std::uint8_t*, std::size_t)>> targets = {
    {"chemistry", Varnel::Fuzz::fuzzChemistry},
    {"decoders", Varnel::Fuzz::fuzzDecoders},
    {"obo", Varnel::Fuzz::fuzzObo},
    {"indexed", Varnel::Fuzz::fuzzIndexed},
    {"mzml", Varnel::Fuzz::fuzzMzml},
    {"gzip", Varnel::Fuzz::fuzzGzip},
    {"markup", Varnel::Fuzz::fuzzMarkup},
    {"markup_readers", Varnel::Fuzz::fuzzMarkupReaders},
  };
  std::size_t replayed = 0;
  for (const auto& [name, target] : targets)
  {
    fs::path dir = fs::path(VARNEL_TEST_FIXTURES_DIR) / "fuzz" / name;
    // A target without kept inputs may have no directory; directory_iterator would throw on a
    // missing path.
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
    {
      std::ifstream in(entry.path(), std::ios::binary);
      // The extra parentheses around the first iterator keep this from being parsed as a function
      // declaration.
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      SCOPED_TRACE(entry.path().string());
      // A nonzero return is recorded and the replay goes on, whereas an exception escaping the
      // target ends the whole test as failed.
      EXPECT_EQ(target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
      ++replayed;
    }
  }
  // If the fixtures path is wrong, every directory is skipped and replayed stays 0, which would
  // otherwise pass unnoticed.
  EXPECT_GT(replayed, 0u);
}
