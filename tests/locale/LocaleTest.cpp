// Numbers in files and texts keep the C notation whatever locale the program runs under: the
// same reads and writes under a decimal-comma locale set through the C library and through the
// C++ global locale (the Qt application's way is in tests/gui).

#include "LocaleChecks.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <optional>

namespace fs = std::filesystem;

namespace
{
  // Puts the process into the decimal-comma locale the way a program would, taking it from the
  // environment, and gives back the locales it found when it goes.
  class DecimalCommaLocale
  {
  public:
    enum Way { C_LIBRARY, CXX_GLOBAL };

    explicit DecimalCommaLocale(Way way) : c_(std::setlocale(LC_ALL, nullptr)), cxx_(std::locale())
    {
      const char* env = std::getenv("LC_ALL");
      if (env) env_ = env;
      ::setenv("LC_ALL", LocaleChecks::kLocale, 1);
      if (way == C_LIBRARY)
        ok_ = std::setlocale(LC_ALL, "") != nullptr;
      else
      {
        try
        {
          std::locale::global(std::locale(""));
          ok_ = true;
        }
        catch (const std::runtime_error&)
        {
        }
      }
    }

    ~DecimalCommaLocale()
    {
      std::locale::global(cxx_);
      std::setlocale(LC_ALL, c_.c_str());
      if (env_) ::setenv("LC_ALL", env_->c_str(), 1);
      else ::unsetenv("LC_ALL");
    }

    bool ok() const { return ok_; }

  private:
    std::string c_;
    std::locale cxx_;
    std::optional<std::string> env_;
    bool ok_ = false;
  };

  struct Scratch
  {
    fs::path dir = fs::temp_directory_path() / ("varnel_locale_" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
  };

  const char* missing() { return "the locale de_DE.UTF-8 is not installed (./dev.sh test generates it with locale-gen)"; }
}

class NumbersUnderLocale : public ::testing::TestWithParam<DecimalCommaLocale::Way>
{
};

TEST_P(NumbersUnderLocale, ReadAndWrittenInCNotation)
{
  Scratch scratch;
  {
    DecimalCommaLocale locale(GetParam());
    ASSERT_TRUE(locale.ok()) << missing();
    ASSERT_TRUE(LocaleChecks::cDecimalComma());
    if (GetParam() == DecimalCommaLocale::CXX_GLOBAL)
    {
      std::ostringstream global;
      global << 19913 << ' ' << 0.5;
      ASSERT_EQ(global.str(), "19.913 0,5"); // what a stream in the global locale would write
    }
    LocaleChecks::expectCNumbers(scratch.dir);
  }
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), "C");
  EXPECT_EQ(std::locale().name(), "C");
}

INSTANTIATE_TEST_SUITE_P(Ways, NumbersUnderLocale,
                         ::testing::Values(DecimalCommaLocale::C_LIBRARY, DecimalCommaLocale::CXX_GLOBAL),
                         [](const auto& info) {
                           return std::string(info.param == DecimalCommaLocale::C_LIBRARY ? "setlocale" : "CxxGlobal");
                         });

// A stream handed to the writer keeps its own locale; the writer only borrows the C one.
TEST(NumbersUnderLocale, CallersStreamKeepsItsLocale)
{
  DecimalCommaLocale locale(DecimalCommaLocale::CXX_GLOBAL);
  ASSERT_TRUE(locale.ok()) << missing();
  std::ostringstream os;
  {
    Varnel::ClassicLocaleScope scope(os);
    os << 19913 << ' ' << 0.5;
  }
  os << ' ' << 0.5;
  EXPECT_EQ(os.str(), "19913 0.5 0,5");
}
