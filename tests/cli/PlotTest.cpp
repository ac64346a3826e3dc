// varnel plot: images of the size asked for, with the plot drawn in them, every text inside
// them and the numbers of each axis written alike.
#include "CliTestSupport.h"

#include <tuple>

#ifdef VARNEL_HAVE_PLOT
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <regex>

using namespace Varnel::CliTest;

namespace
{
  // The cases below lean on what this fixture holds: scan 1 is an MS1 spectrum with 34 peaks, and
  // scan 2 an MS2 spectrum with an isolation window of 500–525 but no selected ion.
  const std::string dia = fixture("plot/dia.mzML");
  // Holds three chromatograms and no total ion current, so --tic on it has to fail and name the
  // first chromatogram instead.
  const std::string srm = fixture("plot/srm.mzML");
  // Native id of the first chromatogram in srm.mzML. The failure messages quote it, so it must
  // match the fixture to the character.
  const std::string transition = "SRM SIC Q1=524.2652 Q3=785.4212";

  // What one pass over the pixels of an image finds. The tests judge a plot by these few facts and
  // not by a reference image, so fonts and antialiasing may differ between machines.
  struct Colours
  {
    double ink = 0;  ///< share of pixels that are not white
    bool blue = false, red = false;
    bool band = false;    ///< the pale orange of an isolation window
    bool border = false;  ///< ink in the outermost two pixels
    bool axes = false;    ///< a long dark horizontal and vertical line
  };

  // Black or an antialiased grey of it, not the grid nor the data.
  bool dark(const QColor& p) { return p.red() < 170 && p.green() < 170 && p.blue() < 170 && std::abs(p.red() - p.blue()) < 30; }

  // Visits the pixels row by row and tests each against fixed colour thresholds. A change of the
  // plot's palette has to be matched here, or the flags stay false for a correct plot.
  Colours colours(const QImage& image)
  {
    Colours c;
    std::size_t ink = 0;
    const int w = image.width(), h = image.height();
    int longest_row = 0, longest_column = 0;
    // One running count for each column. The scan goes along rows, so the dark run of a column has
    // to be kept until the next row reaches it, while the run of a row can start afresh each time.
    std::vector<int> column_run(static_cast<std::size_t>(w), 0);
    for (int y = 0; y < h; ++y)
    {
      int row_run = 0;
      for (int x = 0; x < w; ++x)
      {
        const QColor p = image.pixelColor(x, y);
        if (p != Qt::white) ++ink;
        // In an image 400 wide, columns 0, 1, 398 and 399 count as border, and rows likewise. One
        // pixel there that is not pure white is enough, even a faint antialiased one.
        if (p != Qt::white && (x < 2 || y < 2 || x >= w - 2 || y >= h - 2)) c.border = true;
        if (p.blue() > 120 && p.red() < 80 && p.green() < 110) c.blue = true;
        if (p.red() > 150 && p.green() < 90 && p.blue() < 90) c.red = true;
        // A narrow box of colour: red 246 to 255, green 216 to 239, blue 186 to 214. White falls
        // outside it through its green of 255.
        if (p.red() > 245 && p.green() > 215 && p.green() < 240 && p.blue() > 185 && p.blue() < 215) c.band = true;
        row_run = dark(p) ? row_run + 1 : 0;
        int& column = column_run[static_cast<std::size_t>(x)];
        // Any pixel that is not dark ends the run, so a dashed line or a column of letters does
        // not add up to an axis.
        column = dark(p) ? column + 1 : 0;
        longest_row = std::max(longest_row, row_run);
        longest_column = std::max(longest_column, column);
      }
    }
    c.ink = double(ink) / (double(w) * h);
    // At 400 x 300 this asks for a dark run of more than 200 pixels along some row and more than
    // 60 down some column. The two lines need not meet.
    c.axes = longest_row > w / 2 && longest_column > h / 5;
    return c;
  }

  /// The texts of an SVG, one for each piece of text drawn.
  std::vector<std::string> svgTexts(const std::string& svg)
  {
    std::vector<std::string> out;
    // Captures what stands directly before the closing tag, as the file writes it: entities are
    // not decoded, and a text with an element nested in it would yield only the part after the
    // last inner tag.
    static const std::regex text(">([^<>]*)</text>");
    for (std::sregex_iterator i(svg.begin(), svg.end(), text), end; i != end; ++i) out.push_back((*i)[1]);
    return out;
  }

  // Compares whole texts, never parts. The lists of absent texts rely on it: an axis may show
  // "0.0" while "0" is required to be missing.
  bool has(const std::vector<std::string>& texts, const std::string& t)
  {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
  }

  /// The words of a PDF with their boxes, as pdftotext finds them.
  struct Word
  {
    // Left, top, right and bottom edges in points, measured from the top left corner of the page.
    double x0, y0, x1, y1;
    std::string text;
  };

  // Runs pdftotext inside the sandbox and parses the file it writes. The status is checked with
  // EXPECT because ASSERT returns without a value, which a function with a result cannot do.
  std::vector<Word> pdfWords(const Sandbox& box, const std::string& pdf)
  {
    EXPECT_EQ(box.run({"-bbox", pdf, "words.html"}, "pdftotext").status, 0);
    const std::string html = slurp(box.path("words.html"));
    // Removed at once, so that a later call whose pdftotext fails cannot pick up the words of an
    // earlier PDF.
    fs::remove(box.path("words.html"));
    std::vector<Word> out;
    static const std::regex word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    for (std::sregex_iterator i(html.begin(), html.end(), word), end; i != end; ++i)
      out.push_back({std::stod((*i)[1]), std::stod((*i)[2]), std::stod((*i)[3]), std::stod((*i)[4]), (*i)[5]});
    return out;
  }
}

TEST(Plot, SpectraAndChromatogramsAsPng)
{
  Sandbox box;
  struct Case
  {
    std::vector<std::string> args;
    // Whether the red precursor mark must be there; false means that not one red pixel may be
    // found.
    bool precursor;
    int band;  ///< 1 drawn, 0 not, -1 either (a 2 m/z window is a pixel wide)
    // The size expected of the image. These defaults equal the command's own, 1200 by 700; a case
    // that passes --width and --height has to repeat the values here.
    int width = 1200, height = 700;
  };
  const std::vector<Case> cases = {
    {{mzml("small.mzML"), "--index", "4"}, true, -1},  // MS2: the precursor is marked
    {{mzml("small.mzML"), "--id", "controllerType=0 controllerNumber=1 scan=1"}, false, 0},
    {{mzml("small.mzML"), "--tic"}, false, 0},
    {{mzml("three_test_scans.mzML"), "--bpc"}, false, 0},
    {{mzml("tiny.pwiz.1.1.mzML"), "--tic", "--width", "640", "--height", "400"}, false, 0, 640, 400},
    {{mzml("small.mzML"), "--scan", "5", "--width", "400", "--height", "300"}, true, -1, 400, 300},
    {{dia, "--scan", "3", "--relative"}, false, 1},  // DIA: a window, no selected ion
    {{dia, "--scan", "1", "--mz", "523.5:526", "--width", "400", "--height", "300"}, false, 0, 400, 300},
    {{srm, "--chromatogram", transition}, false, 0},
    {{srm, "--chromatogram", transition, "--rt", "5:9", "--rt-unit", "min", "--width", "400", "--height", "300"}, false, 0, 400, 300},
  };
  for (const Case& c : cases)
  {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"plot", "-q", "-o", "out.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    QImage image;
    // Naming the format makes the load fail if the content is anything but PNG, whatever the file
    // is called.
    ASSERT_TRUE(image.load(QString::fromStdString(box.path("out.png")), "PNG"));
    EXPECT_EQ(image.width(), c.width);
    EXPECT_EQ(image.height(), c.height);
    const Colours k = colours(image);
    EXPECT_GT(k.ink, 0.01);   // axes, labels and data
    EXPECT_LT(k.ink, 0.5);    // and not a filled box
    EXPECT_TRUE(k.blue);      // the data
    EXPECT_TRUE(k.axes);
    EXPECT_FALSE(k.border);   // nothing runs off the image
    EXPECT_EQ(k.red, c.precursor);
    if (c.band >= 0) { EXPECT_EQ(k.band, c.band == 1); }
    // The image is the sole entry left in the sandbox, so a temporary file that outlived the run
    // would show up here. Each case overwrites the out.png of the one before.
    EXPECT_EQ(box.entries(), (std::vector<std::string>{"out.png"}));
  }
}

// The numbers of an axis share one notation (a power of ten in the axis title, never "2e+05"),
// peak labels have the decimals the m/z range shown needs, and times are in minutes for a
// long run.
TEST(Plot, AxesAndLabelsReadAsAScientistWritesThem)
{
  Sandbox box;
  struct Case
  {
    std::vector<std::string> args, present, absent;
  };
  // The same peak reads 785.84 over the full range and 785.842 between 780 and 790, and the one at
  // 524.27 gets four decimals between 523.5 and 526. A range given to --rt without a unit is in
  // seconds even when the axis is in minutes: 300:600 gives ticks from 5.0 to 10.0. With --rt-unit
  // min, 3:12 means minutes.
  const std::vector<Case> cases = {
    {{mzml("small.mzML"), "--index", "1"},
     {"0.0", "0.5", "1.0", "1.5", "2.0", "intensity (×10⁵)", "200", "2000", "810.55", "524.00"},
     {"0", "524", "810.5455", "2e+05"}},
    {{dia, "--scan", "1"}, {"785.84", "524.27", "intensity (×10⁷)", "MS1, retention time 60 s, 34 peaks"}, {"785.8423"}},
    {{dia, "--scan", "1", "--mz", "523.5:526"},
     {"524.2652", "524.7667", "525.2681", "523.5", "526.0", "MS1, retention time 60 s, 34 peaks (3 from m/z 523.5 to 526)"},
     {"785.84", "524.27"}},
    {{dia, "--scan", "1", "--mz", "780:790"}, {"785.842", "780", "790"}, {"524.2652", "524.27", "785.84"}},
    {{dia, "--scan", "1", "--mz", "700:"}, {"700", "785.84", "1228.09"}, {"524.27"}},
    {{dia, "--scan", "1", "--relative"},
     {"relative intensity (%)", "0", "100", "MS1, retention time 60 s, 34 peaks, 100% = 3.20×10⁷"},
     {"intensity (×10⁷)", "120"}},
    {{dia, "--scan", "2"}, {"dia.mzML: spectrum scan=2", "isolation window 500–525", "MS2, retention time 61.2 s, 16 peaks"}, {}},
    {{dia, "--tic"}, {"retention time (min)", "0", "2", "14", "total ion current (×10⁸)"}, {"retention time (s)"}},
    {{dia, "--tic", "--rt-unit", "s"}, {"retention time (s)", "800"}, {"14"}},
    {{dia, "--tic", "--rt-unit", "min", "--rt", "3:12", "--relative"}, {"3", "12", "relative total ion current (%)"}, {"2", "13", "14"}},
    {{srm, "--chromatogram", transition, "--rt", "300:600"},
     {"5.0", "10.0", "retention time (min)", "intensity (×10⁵)",
      "selected reaction monitoring chromatogram, precursor 524.2652, product 785.4212, 121 points"},
     {"4.5", "10.5", "15", "5", "10"}},
    {{mzml("tiny.pwiz.1.1.mzML"), "--chromatogram", "sic"},
     {"tiny.pwiz.1.1.mzML: chromatogram sic", "selected ion current chromatogram, precursor 456.7, product 678.9, 10 points",
      "retention time (s)", "9"},
     {}},
  };
  // Matches "2e+05" as well as "1e5". It is applied to titles too, so a file name or native id
  // with a digit, an e and a digit in a row would fail the case.
  static const std::regex e_notation("[0-9]e[+-]?[0-9]");
  for (const Case& c : cases)
  {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"plot", "-q", "-o", "out.svg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> texts = svgTexts(slurp(box.path("out.svg")));
    std::string all;
    for (const auto& t : texts) all += "[" + t + "] ";
    for (const auto& t : c.present) EXPECT_TRUE(has(texts, t)) << t << " not in " << all;
    for (const auto& t : c.absent) EXPECT_FALSE(has(texts, t)) << t << " in " << all;
    for (const auto& t : texts) EXPECT_FALSE(std::regex_search(t, e_notation)) << t;
    // rfind from position 0 can match only at the start, so a title such as "selected reaction
    // monitoring chromatogram, precursor 524.2652" passes and a label that begins with the word
    // does not.
    for (const auto& t : texts) EXPECT_NE(t.rfind("precursor", 0), 0u) << "a DIA window names no selected ion: " << t;
  }
}

// A PDF, read by poppler: one page of the size asked for, every word of the titles, ticks and
// labels whole inside it and clear of each other, also when the image is small.
TEST(Plot, PdfKeepsEveryTextInsideAndApart)
{
  Sandbox box;
  struct Case
  {
    std::vector<std::string> args;
    int width, height;
    // Single words, since pdftotext splits at spaces: the label "precursor 725.3621" is looked for
    // as two entries.
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
    {{mzml("small.mzML"), "--index", "4"}, 400, 300, {"small.mzML:", "controllerNumber=1", "scan=5", "precursor", "725.3621", "m/z"}},
    {{mzml("small.mzML"), "--index", "4"}, 200, 150, {"controllerNumber=1", "scan=5", "precursor", "725.3621"}},  // the smallest
    {{srm, "--chromatogram", transition}, 400, 300, {"srm.mzML:", "Q3=785.4212", "points", "(min)", "(×10⁵)"}},
    {{dia, "--scan", "2"}, 1200, 700, {"scan=2", "window", "500–525"}},
    {{mzml("small.mzML"), "--index", "1", "--relative"}, 3000, 1800, {"scan=2", "(%)", "810.55", "2000"}},
  };
  for (const Case& c : cases)
  {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown + std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<std::string> args = {"plot", "-q", "-o", "out.pdf", "--width", std::to_string(c.width), "--height",
                                     std::to_string(c.height)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(slurp(box.path("out.pdf")).rfind("%PDF-", 0), 0u);
    const Outcome info = box.run({"out.pdf"}, "pdfinfo");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Pages: +1\n"))) << info.out;
    // The width and height asked for become points in a PDF, one for each pixel of a PNG.
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Page size: +" + std::to_string(c.width) + " x " + std::to_string(c.height) + " pts")))
      << info.out;

    const std::vector<Word> words = pdfWords(box, "out.pdf");
    for (const std::string& w : c.words)
      EXPECT_TRUE(std::any_of(words.begin(), words.end(), [&](const Word& x) { return x.text == w; })) << w;
    for (std::size_t i = 0; i < words.size(); ++i)
    {
      const Word& a = words[i];
      EXPECT_TRUE(a.x0 >= 0 && a.y0 >= 0 && a.x1 <= c.width && a.y1 <= c.height) << a.text;
      // Starting at i + 1 compares each pair of words once and no word with itself.
      for (std::size_t j = i + 1; j < words.size(); ++j)
      {
        const Word& b = words[j];
        // Size of the area two boxes share; a negative value is the gap between them. Boxes from
        // 10 to 30 and from 28 to 50 give a w of 2.
        const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0), h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
        // Both sides must exceed one point to count as an overlap, so boxes that touch or graze
        // each other along one edge pass.
        EXPECT_FALSE(w > 1 && h > 1) << "'" << a.text << "' and '" << b.text << "' overlap";
      }
    }

    // Drawn as the PNG is.
    ASSERT_EQ(box.run({"-png", "-r", "72", "-singlefile", "out.pdf", "page"}, "pdftoppm").status, 0);
    QImage page;
    ASSERT_TRUE(page.load(QString::fromStdString(box.path("page.png")), "PNG"));
    EXPECT_EQ(page.width(), c.width);
    const Colours k = colours(page);
    EXPECT_TRUE(k.blue && k.axes);
    EXPECT_FALSE(k.border);
    fs::remove(box.path("page.png"));
  }
}

TEST(Plot, HelpStatesTheDefaultsAndAnExample)
{
  Sandbox box;
  const Outcome r = box.run({"plot", "--help"});
  ASSERT_EQ(r.status, 0);
  for (const char* text : {"(default 1200)", "(default 700)", "(default auto)", "Examples:", "varnel plot run.mzML --scan",
                           "--chromatogram", ".pdf"})
    EXPECT_TRUE(contains(r.out, text)) << text << "\n" << r.out;
}

TEST(Plot, SvgIsWellFormedAndLabelled)
{
  Sandbox box;
  const Outcome r = box.run({"plot", "-q", mzml("small.mzML"), "--index", "4", "-o", "ms2.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = slurp(box.path("ms2.svg"));
  // The limit is 2 MiB, 2097152 bytes.
  EXPECT_LT(svg.size(), 2u << 20);
  EXPECT_EQ(box.run({"--noout", "ms2.svg"}, "xmllint").status, 0);
  // The angle brackets tie "m/z" and "intensity" to a complete text, so this intensity axis must
  // carry no power of ten; the other two may stand anywhere in the file.
  for (const char* text : {">m/z<", ">intensity<", "precursor 725.3621", "scan=5"}) EXPECT_TRUE(contains(svg, text)) << text;
}

// small.mzML gives its TIC times in minutes (0.0049 to 0.487): the axis is in seconds, 0 to 30.
TEST(Plot, ChromatogramTimesAreSeconds)
{
  Sandbox box;
  ASSERT_EQ(box.run({"plot", "-q", mzml("small.mzML"), "--tic", "-o", "tic.svg"}).status, 0);
  const std::string svg = slurp(box.path("tic.svg"));
  EXPECT_TRUE(contains(svg, ">retention time (s)<")) << svg.substr(0, 400);
  EXPECT_TRUE(contains(svg, ">30</text>"));
  // The run ends at 0.487 min, which is 29.2 s. Converting to seconds twice would stretch the axis
  // to about 1750, where a tick at 1500 could appear.
  EXPECT_FALSE(contains(svg, ">1500</text>"));
}

TEST(Plot, FailuresLeaveNoImage)
{
  Sandbox box;
  // What the file holds is a failure to read (3); what the command line asks is a usage error (2).
  const std::vector<std::tuple<std::vector<std::string>, std::string, int>> cases = {
    {{mzml("small.mzML"), "--index", "48", "-o", "x.png"}, "no spectrum number 48", 3},
    {{mzml("small.mzML"), "--id", "nope", "-o", "x.png"}, "no spectrum with native id 'nope'", 3},
    {{mzml("small.mzML"), "--scan", "4800", "-o", "x.pdf"}, "no spectrum with scan number 4800", 3},
    {{"missing.mzML", "--tic", "-o", "x.png"}, "missing.mzML", 3},
    // A targeted run: its transitions are what can be drawn.
    {{srm, "--tic", "-o", "x.png"}, "draw one of its 3 chromatograms with --chromatogram ID (the first is '" + transition + "')", 3},
    {{srm, "--chromatogram", "TIC", "-o", "x.svg"}, "no chromatogram with id 'TIC' in '" + srm + "' (it has 3: '" + transition + "', ", 3},
    {{dia, "--chromatogram", "TIC", "--mz", "1:2", "-o", "x.png"}, "a chromatogram is zoomed with --rt", 2},
    {{dia, "--scan", "1", "--rt", "1:2", "-o", "x.png"}, "a spectrum is zoomed with --mz", 2},
    {{dia, "--scan", "1", "--mz", "600:500", "-o", "x.png"}, "MIN must be below MAX", 2},
    {{dia, "--scan", "1", "--mz", "a:b", "-o", "x.png"}, "not a range of two numbers", 2},
    {{dia, "--scan", "1", "--mz", ":", "-o", "x.png"}, "leaves both ends open", 2},
    {{dia, "--scan", "1", "--mz", "500", "-o", "x.png"}, "not a range", 2},
    {{dia, "--tic", "--rt-unit", "h", "-o", "x.png"}, "--rt-unit", 2},
    {{dia, "--tic", "--chromatogram", "TIC", "-o", "x.png"}, "exactly one of", 2},
    {{dia, "--tic", "-o", "x.gif"}, ".png, .svg or .pdf", 2},
  };
  for (const auto& [args, text, status] : cases)
  {
    SCOPED_TRACE(args[0] + " " + args[1]);
    std::vector<std::string> line = {"plot"};
    line.insert(line.end(), args.begin(), args.end());
    const Outcome r = box.run(line);
    EXPECT_EQ(r.status, status);
    EXPECT_TRUE(contains(r.err, text)) << r.err;
    // Holds because the inputs are read from the fixture directories and not copied into the
    // sandbox. The sandbox is shared by the cases, so a file left by one also fails those after
    // it.
    EXPECT_TRUE(box.entries().empty());
  }
  // Comes after the loop because it puts files into the sandbox, which the loop needs empty.
  fs::copy_file(mzml("tiny.pwiz.1.1.mzML"), box.path("in.mzML"));
  // The link gives the input a second name with an accepted image suffix. Comparing the two paths
  // as text would not reveal that the output is the input; the link has to be followed.
  fs::create_symlink("in.mzML", box.path("in.png"));
  const Outcome r = box.run({"plot", "in.mzML", "--tic", "-o", "in.png"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.err, "it is the input file")) << r.err;
}
#endif
