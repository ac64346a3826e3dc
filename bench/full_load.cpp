// A whole MzMLFile::load of one file, as a program: the yardstick the varnel command is timed
// against (bench/cli.sh).
//
//   full_load FILE.mzML       loads the file, prints the spectra and the seconds it took
//   full_load                 the same for VARNEL_BENCH_FILE (bench/run.sh); other flags are ignored
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/LogStream.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
  std::string file;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') file = argv[i];
  if (file.empty() && std::getenv("VARNEL_BENCH_FILE") != nullptr) file = std::getenv("VARNEL_BENCH_FILE");
  if (file.empty())
  {
    std::fprintf(stderr, "usage: full_load FILE.mzML\n");
    return 2;
  }
  Varnel::Log::setSink([](Varnel::Log::Level, const std::string&) {});
  const auto start = std::chrono::steady_clock::now();
  Varnel::MzMLFile::MapType map;
  try
  {
    Varnel::MzMLFile().load(file, map);
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "full_load: %s\n", e.what());
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu spectra loaded in %.3f s\n", map.getNrSpectra(), seconds);
  return 0;
}
