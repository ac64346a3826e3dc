// Base64 encoding and decoding of binary arrays, side by side with a plain memcpy of the same
// number of text bytes (the memory-speed reference), plus zlib and the vocabulary load the handler
// does on construction. Bytes per second are bytes of base64 text.
#include <varnel/FORMAT/Base64.h>
#include <varnel/core/cv/ControlledVocabulary.h>
#include <varnel/core/system/File.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

using namespace Varnel;

namespace
{
  // The seed is fixed, so equal n gives equal values on every call: the memcpy, decode and encode
  // cases of one size all work on the same data.
  std::vector<double> values(std::size_t n)
  {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> dist(100, 2000);
    std::vector<double> v(n);
    for (double& x : v)
    {
      x = dist(rng);
    }
    return v;
  }

  // Without zlib the length follows from n alone: 1024 doubles are 8192 bytes, which make 2731
  // groups of 4 characters, 10924 in all. With zlib it depends on how well the values compress.
  String textOf(std::size_t n, bool zlib = false)
  {
    std::vector<double> v = values(n);
    String text;
    Base64().encode(v, Base64::BYTEORDER_LITTLEENDIAN, text, zlib);
    return text;
  }

  /// The same text with a line break every 76 characters, as some writers wrap it.
  String wrapped(const String& text)
  {
    String out;
    // substr stops at the end of the text, so the last line may be shorter and still gets its
    // break; empty text stays empty. For 1M values, 11184812 characters become 147169 lines, the
    // last of 44.
    for (std::size_t i = 0; i < text.size(); i += 76)
    {
      out += text.substr(i, 76);
      out += '\n';
    }
    return out;
  }
}

static void BM_Memcpy(benchmark::State& state)
{
  const String text = textOf(std::size_t(state.range(0)));
  // Sized before the loop, so the timed part is the copy alone, without an allocation.
  std::string copy(text.size(), '\0');
  for (auto _ : state)
  {
    std::memcpy(&copy[0], text.data(), text.size());
    // Nothing reads the copy, so without these two calls the compiler could drop the memcpy as
    // dead work.
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

static void BM_Base64Decode(benchmark::State& state)
{
  const String text = textOf(std::size_t(state.range(0)));
  std::string bytes;
  for (auto _ : state)
  {
    Base64::decodeBase64(text, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

static void BM_Base64DecodeWrapped(benchmark::State& state)
{
  const String text = wrapped(textOf(std::size_t(state.range(0))));
  std::string bytes;
  for (auto _ : state)
  {
    Base64::decodeBase64(text, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  // The line breaks count as text too, about 1.3% more bytes than the unwrapped case has for the
  // same values.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

static void BM_Base64DecodeDoubles(benchmark::State& state)
{
  const String text = textOf(std::size_t(state.range(0)));
  Base64 b64;
  std::vector<double> out;
  for (auto _ : state)
  {
    b64.decode(text, Base64::BYTEORDER_LITTLEENDIAN, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

static void BM_Base64Encode(benchmark::State& state)
{
  const std::vector<double> v = values(std::size_t(state.range(0)));
  String text;
  for (auto _ : state)
  {
    // Takes raw memory and a byte count, so unlike encode() in textOf it is given no byte order.
    Base64::encodeBase64(v.data(), v.size() * sizeof(double), text);
    benchmark::DoNotOptimize(text.data());
  }
  // The text is filled inside the loop, so its size can only be read afterwards; each pass encodes
  // the same input.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

static void BM_Base64DecodeZlib(benchmark::State& state)
{
  const String text = textOf(std::size_t(state.range(0)), true);
  Base64 b64;
  std::vector<double> out;
  for (auto _ : state)
  {
    b64.decode(text, Base64::BYTEORDER_LITTLEENDIAN, out, true);
    benchmark::DoNotOptimize(out.data());
  }
  // This counts compressed text, so the rate is not per decoded double and does not compare
  // directly with BM_Base64DecodeDoubles.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

static void BM_LoadPsiMsVocabulary(benchmark::State& state)
{
  const String path = File::find("/CV/psi-ms.obo");
  for (auto _ : state)
  {
    // A new object each pass makes every load start from an empty vocabulary; its destruction is
    // timed as well.
    ControlledVocabulary cv;
    cv.loadFromOBO("MS", path);
    benchmark::DoNotOptimize(cv.size());
  }
}

// 1k values: a small spectrum, in cache; 1M values: 10.7 MB of text, beyond the caches.
BENCHMARK(BM_Memcpy)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_Base64Decode)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_Base64DecodeWrapped)->Arg(1 << 20);
BENCHMARK(BM_Base64DecodeDoubles)->Arg(1 << 20);
BENCHMARK(BM_Base64Encode)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_Base64DecodeZlib)->Arg(1 << 20);
BENCHMARK(BM_LoadPsiMsVocabulary)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
