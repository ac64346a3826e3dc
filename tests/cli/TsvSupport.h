#pragma once
// The tab-separated text of the extracting subcommands, and the figures an independent reader
// (pymzml, through tests/fixtures/cli/pymzml_figures.py) gives for the same run.

#include "CliTestSupport.h"

#include <cmath>
#include <string>
#include <vector>

namespace Varnel::CliTest
{
  using Rows = std::vector<std::vector<std::string>>;

  inline Rows tsv(const std::string& text)
  {
    Rows rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
      std::vector<std::string> cells;
      std::size_t from = 0;
      for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        cells.push_back(line.substr(from, tab - from));
      cells.push_back(line.substr(from));
      rows.push_back(cells);
    }
    return rows;
  }

  inline bool havePymzml() { return std::system("/usr/bin/python3 -c 'import pymzml' >/dev/null 2>&1") == 0; }

  /// What pymzml_figures.py prints for `args`.
  inline Rows pymzmlFigures(const Sandbox& box, const std::vector<std::string>& args)
  {
    std::vector<std::string> all{fixture("pymzml_figures.py")};
    all.insert(all.end(), args.begin(), args.end());
    const Outcome r = box.run(all, "/usr/bin/python3");
    EXPECT_EQ(r.status, 0) << r.err;
    return tsv(r.out);
  }

  /// Cells equal as text, or as numbers to a relative 1e-9 (the two print numbers differently).
  inline void expectSameTable(const Rows& ours, const Rows& theirs)
  {
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t r = 0; r < ours.size(); ++r)
    {
      ASSERT_EQ(ours[r].size(), theirs[r].size()) << "row " << r;
      for (std::size_t c = 0; c < ours[r].size(); ++c)
      {
        const std::string &a = ours[r][c], &b = theirs[r][c];
        if (a == b) continue;
        char* end_a = nullptr;
        char* end_b = nullptr;
        const double x = std::strtod(a.c_str(), &end_a), y = std::strtod(b.c_str(), &end_b);
        EXPECT_TRUE(!a.empty() && !b.empty() && *end_a == 0 && *end_b == 0 && std::abs(x - y) <= 1e-9 * std::abs(y))
          << "row " << r << " column " << theirs[0][c] << ": " << a << " vs " << b;
      }
    }
  }
}
