/*
 * Drives a small consumer through the interface pointer a producer would hold, checking that
 * items, expected sizes and settings reach the overrides. Items come first and the sizes and
 * settings later, which shows that a consumer must not rely on having been told them beforehand.
 * The last step deletes it through the base type.
 */
#include <varnel/containers/IMSDataConsumer.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Varnel;

namespace
{
  // Sums what it is given, and notes its own destruction.
  class SummingConsumer : public Interfaces::IMSDataConsumer<PeakMap>
  {
  public:
    // The flag belongs to the caller and must outlive the consumer, whose destructor writes to it.
    explicit SummingConsumer(bool& destroyed) : destroyed_(destroyed) {}
    ~SummingConsumer() override { destroyed_ = true; }

    void consumeSpectrum(SpectrumType& s) override
    {
      for (const Peak1D& p : s) intensity += p.getIntensity();
      s.setName("seen");  // changing the item in place is allowed
      ++spectra;
    }
    void consumeChromatogram(ChromatogramType&) override { ++chromatograms; }
    void setExpectedSize(std::uint64_t s, std::uint64_t c) override
    {
      expected_spectra = s;
      expected_chromatograms = c;
    }
    void setExperimentalSettings(const ExperimentalSettings&) override { settings_seen = true; }

    double intensity = 0;
    int spectra = 0, chromatograms = 0;
    std::uint64_t expected_spectra = 0, expected_chromatograms = 0;
    bool settings_seen = false;

  private:
    bool& destroyed_;
  };
}

TEST(Consumer, WorksWithoutFirstPassAndIsDestroyedThroughTheInterface)
{
  bool destroyed = false;
  std::unique_ptr<Interfaces::IMSDataConsumer<>> consumer = std::make_unique<SummingConsumer>(destroyed);
  // A second view of the same object for reading the totals; ownership stays with consumer, so
  // this dangles after the reset below.
  auto& summing = static_cast<SummingConsumer&>(*consumer);

  // A producer without a first pass hands over items only.
  PeakMap::SpectrumType s;
  s.push_back(Peak1D(100, 2.5f));
  s.push_back(Peak1D(200, 4.0f));
  PeakMap::ChromatogramType c;
  consumer->consumeSpectrum(s);
  consumer->consumeChromatogram(c);
  EXPECT_EQ(summing.spectra, 1);
  EXPECT_EQ(summing.chromatograms, 1);
  // 2.5 + 4.0; both are exact in float, so nothing is lost in the sum.
  EXPECT_DOUBLE_EQ(summing.intensity, 6.5);
  EXPECT_FALSE(summing.settings_seen);
  EXPECT_EQ(s.getName(), "seen");

  consumer->setExpectedSize(3, 1);
  consumer->setExperimentalSettings(PeakMap());
  EXPECT_EQ(summing.expected_spectra, 3u);
  EXPECT_TRUE(summing.settings_seen);

  // Only the base type is known here, so the derived destructor runs only if the interface's
  // destructor is virtual.
  consumer.reset();
  EXPECT_TRUE(destroyed);
}
