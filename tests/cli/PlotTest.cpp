// varnel plot: images of the size asked for, with the plot drawn in them.
#include "CliTestSupport.h"

#ifdef VARNEL_HAVE_PLOT
#include <QtGui/QColor>
#include <QtGui/QImage>

using namespace Varnel::CliTest;

namespace
{
  // What the tests can say about an image without a reference picture: how much is drawn, and
  // whether the data colour and the marker colour occur.
  struct Colours
  {
    double ink = 0;  ///< share of pixels that are not white
    // One matching pixel is enough to set a flag.
    bool blue = false, red = false;
  };

  // Looks at each pixel once and gathers all three answers in the same pass.
  Colours colours(const QImage& image)
  {
    Colours c;
    std::size_t ink = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
      {
        const QColor p = image.pixelColor(x, y);
        if (p != Qt::white) ++ink;
        // The limits take in a range of blues but leave out neutral colours: white fails on red
        // and green, black fails on blue, and a grey of 130 fails on red.
        if (p.blue() > 120 && p.red() < 80 && p.green() < 110) c.blue = true;
        // The same idea for red, so black text and grey lines do not count as a precursor mark.
        if (p.red() > 150 && p.green() < 90 && p.blue() < 90) c.red = true;
      }
    // Multiplied as double, so the pixel count cannot overflow an int. For 640 by 400 there are
    // 256000 pixels, and a share of 0.01 means 2560 of them.
    c.ink = double(ink) / (double(image.width()) * image.height());
    return c;
  }
}

TEST(Plot, SpectraAndChromatogramsAsPng)
{
  Sandbox box;
  struct Case
  {
    std::vector<std::string> args;
    // Whether the image must contain red, the colour looked for as the precursor mark.
    bool precursor;
  };
  const std::vector<Case> cases = {
    {{mzml("small.mzML"), "--index", "4"}, true},  // MS2: the precursor is marked
    {{mzml("small.mzML"), "--id", "controllerType=0 controllerNumber=1 scan=1"}, false},
    {{mzml("small.mzML"), "--tic"}, false},
    {{mzml("three_test_scans.mzML"), "--bpc"}, false},
    {{mzml("tiny.pwiz.1.1.mzML"), "--tic", "--width", "640", "--height", "400"}, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = {"plot", "-q", "-o", "out.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    QImage image;
    // The format is named, so the check rests on the content and not just on the file extension.
    ASSERT_TRUE(image.load(QString::fromStdString(box.path("out.png")), "PNG"));
    // The one case that sets --width also sets --height, so this flag picks both expected sizes; a
    // case with only one of them would need its own rule.
    const bool small = std::find(c.args.begin(), c.args.end(), "--width") != c.args.end();
    EXPECT_EQ(image.width(), small ? 640 : 1200);
    EXPECT_EQ(image.height(), small ? 400 : 700);
    const Colours k = colours(image);
    EXPECT_GT(k.ink, 0.01);   // axes, labels and data
    EXPECT_LT(k.ink, 0.5);    // and not a filled box
    EXPECT_TRUE(k.blue);      // the data
    // Checked both ways: the mark must be there for the MS2 spectrum and must be absent from the
    // other plots.
    EXPECT_EQ(k.red, c.precursor);
    EXPECT_EQ(box.entries(), (std::vector<std::string>{"out.png"}));
  }
}

TEST(Plot, SvgIsWellFormedAndLabelled)
{
  Sandbox box;
  const Outcome r = box.run({"plot", "-q", mzml("small.mzML"), "--index", "4", "-o", "ms2.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = slurp(box.path("ms2.svg"));
  // The limit is 2 MiB, or 2097152 bytes.
  EXPECT_LT(svg.size(), 2u << 20);
  // Without a schema, xmllint checks only that the XML is well formed.
  EXPECT_EQ(box.run({"--noout", "ms2.svg"}, "xmllint").status, 0);
  // The angle brackets make sure the label is the whole text of an element. Index 4 counts from
  // zero and belongs to scan=5.
  for (const char* text : {">m/z<", ">intensity<", "precursor 725.3621", "scan=5"}) EXPECT_TRUE(contains(svg, text)) << text;
}

// small.mzML gives its TIC times in minutes (0.0049 to 0.487): the axis is in seconds, 0 to 30.
TEST(Plot, ChromatogramTimesAreSeconds)
{
  Sandbox box;
  ASSERT_EQ(box.run({"plot", "-q", mzml("small.mzML"), "--tic", "-o", "tic.svg"}).status, 0);
  const std::string svg = slurp(box.path("tic.svg"));
  EXPECT_TRUE(contains(svg, ">retention time (s)<")) << svg.substr(0, 400);
  // The last time, 0.487 minutes, is about 29.2 seconds, so the axis runs to 30.
  EXPECT_TRUE(contains(svg, ">30</text>"));
  // Converting twice would give about 1750 and bring a label of 1500 onto the axis.
  EXPECT_FALSE(contains(svg, ">1500</text>"));
}

TEST(Plot, FailuresLeaveNoImage)
{
  Sandbox box;
  // Index 48 is one past the end, as small.mzML holds 48 spectra numbered 0 to 47. The others are
  // an unknown id and a missing file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"plot", mzml("small.mzML"), "--index", "48", "-o", "x.png"},
        std::vector<std::string>{"plot", mzml("small.mzML"), "--id", "nope", "-o", "x.png"},
        std::vector<std::string>{"plot", "missing.mzML", "--tic", "-o", "x.png"}})
  {
    const Outcome r = box.run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_TRUE(box.entries().empty());
  }
  fs::copy_file(mzml("tiny.pwiz.1.1.mzML"), box.path("in.mzML"));
  // The link ends in .png, so the output name is acceptable and the run gets as far as comparing
  // output with input.
  fs::create_symlink("in.mzML", box.path("in.png"));
  const Outcome r = box.run({"plot", "in.mzML", "--tic", "-o", "in.png"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "it is the input file")) << r.err;
}
#endif
