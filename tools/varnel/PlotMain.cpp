// varnel-plot: the drawing half of `varnel plot` (started by varnel with the same arguments).
// A spectrum as a stick plot, or the total-ion / base-peak chromatogram, painted off screen
// with QtGui into a PNG, or with QtSvg into an SVG.
#include "Common.h"
#include "MzMLScan.h"
#include "PlotOptions.h"

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/system/AtomicOutputFile.h>

#include <QtCore/QBuffer>

#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPen>
#include <QtSvg/QSvgGenerator>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <vector>

using namespace Varnel;
using namespace Varnel::Cli;

namespace
{
  // Carries one drawing from the code that reads the mzML file to the code that paints it. run()
  // has it filled by spectrumSeries() or chromatogramSeries(), and paint() then works from it
  // alone, without going back to the file or the options. x and y run in parallel: both get one
  // push per point, and paint() indexes them together, so they must stay equally long. sticks
  // chooses between one vertical line per peak and a connected curve, and marker counts only while
  // has_marker is set.
  struct Series
  {
    std::vector<double> x, y;
    bool sticks = true;
    std::string title, subtitle, x_label, y_label;
    bool has_marker = false;
    double marker = 0;
    std::string marker_label;
  };

  // Keeps what follows the last slash, so "/data/run1.mzML" becomes "run1.mzML"; a path without a
  // slash comes back whole.
  std::string fileName(const std::string& path)
  {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  // %g counts significant digits, not decimals, and drops trailing zeros: with 6 digits 500.0
  // gives "500" and 1234567 gives "1.23457e+06". The buffer has ample room for the 3 to 7 digits
  // asked for here.
  std::string num(double v, int digits = 6)
  {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
  }

  // Reads a single spectrum through the offset index instead of streaming the run. Title and
  // subtitle are taken from the spectrum's own metadata, and an empty spectrum is no error: it
  // yields a series without points that paint() can still draw.
  Series spectrumSeries(const PlotOptions& o)
  {
    OnDiscMSExperiment<> experiment;
    if (!experiment.openFile(o.file, true)) throw Failure("cannot read '" + o.file + "': not a readable mzML file");
    MSSpectrum<Peak1D> s;
    // An index of -1 means --index was not given; the option check has then made sure that the
    // native id is the selector.
    if (o.index >= 0)
    {
      // The cast to unsigned is sound only because negative values were ruled out just above. In a
      // file of 100 spectra, 99 is the last number accepted.
      if (static_cast<std::uint64_t>(o.index) >= experiment.getNrSpectra())
        throw Failure("no spectrum number " + std::to_string(o.index) + " in '" + o.file + "' (it holds " +
                      std::to_string(experiment.getNrSpectra()) + ", numbered from 0)");
      s = experiment.readSpectrum(static_cast<std::uint64_t>(o.index));
    }
    else
    {
      // Looked up first so that an unknown id ends in a message naming the id and the file.
      if (experiment.getIndex().findSpectrumByNativeId(o.id) < 0)
        throw Failure("no spectrum with native id '" + o.id + "' in '" + o.file + "'");
      s = experiment.getSpectrumByNativeId(o.id);
    }
    Series series;
    for (const Peak1D& p : s)
    {
      series.x.push_back(p.getMZ());
      series.y.push_back(p.getIntensity());
    }
    series.title = fileName(o.file) + ": spectrum " + s.getNativeID();
    series.subtitle = "MS" + std::to_string(s.getMsLevel()) + ", retention time " + num(s.getRetentionTime()) + " s, " +
                      std::to_string(s.size()) + " peaks";
    series.x_label = "m/z";
    series.y_label = "intensity";
    // MS1 spectra get no marker. Of several precursors only the first is marked, and the test for
    // an empty list must come before front().
    if (s.getMsLevel() > 1 && !s.getPrecursors().empty())
    {
      series.has_marker = true;
      series.marker = s.getPrecursors().front().getMZ();
      series.marker_label = "precursor " + num(series.marker, 7);
    }
    return series;
  }

  // Streams the run: the file's own chromatogram of the kind wanted, else one summed (or
  // maximised) from the MS1 spectra.
  class ChromatogramConsumer : public MzMLFile::Consumer
  {
  public:
    ChromatogramConsumer(bool bpc, Progress& progress) : bpc_(bpc), progress_(progress) {}
    // Adds one point per MS1 spectrum, at its retention time. Peaks of 10, 40 and 25 give 75 for
    // the total ion current and 40 for the base peak; a spectrum without peaks gives a point at 0.
    // Other levels only move the progress display on.
    void consumeSpectrum(SpectrumType& s) override
    {
      progress_.update();
      if (s.getMsLevel() != 1) return;
      double value = 0;
      for (const Peak1D& p : s) value = bpc_ ? std::max(value, double(p.getIntensity())) : value + p.getIntensity();
      computed.x.push_back(s.getRetentionTime());
      computed.y.push_back(value);
    }
    // The first chromatogram of the wanted kind that has points wins. An empty from_file.x serves
    // as the "none yet" flag, so one without points does not stop a later one from being used.
    void consumeChromatogram(ChromatogramType& c) override
    {
      progress_.update();
      const auto wanted = bpc_ ? ChromatogramSettings::BASEPEAK_CHROMATOGRAM : ChromatogramSettings::TOTAL_ION_CURRENT_CHROMATOGRAM;
      if (c.getChromatogramType() != wanted || !from_file.x.empty()) return;
      for (const ChromatogramPeak& p : c)
      {
        from_file.x.push_back(p.getRT());
        from_file.y.push_back(p.getIntensity());
      }
      from_file_id = c.getNativeID();
    }
    void setExpectedSize(std::uint64_t, std::uint64_t) override {}
    void setExperimentalSettings(const ExperimentalSettings& s) override { run_id = s.getIdentifier(); }

    // Both are gathered in the same pass: in mzML the chromatograms follow the spectra, so whether
    // the file brings its own is not known while the spectra go by.
    Series computed, from_file;
    std::string from_file_id, run_id;

  private:
    bool bpc_;
    Progress& progress_;
  };

  // Streams the whole run through a ChromatogramConsumer, then prefers the file's own chromatogram
  // to the computed one. The subtitle says which of the two was drawn.
  Series chromatogramSeries(const PlotOptions& o)
  {
    MzMLFile file;
    // Declared before the consumer, which keeps a reference to it and updates it for each spectrum
    // and chromatogram.
    Progress progress("reading", o.file, o.quiet);
    ChromatogramConsumer consumer(o.bpc, progress);
    file.transform(o.file, &consumer, false, false);
    progress.finish();
    const bool own = !consumer.from_file.x.empty();
    Series series = own ? consumer.from_file : consumer.computed;
    if (series.x.empty()) throw Failure("cannot plot '" + o.file + "': it has no chromatogram and no MS1 spectra");
    series.sticks = false;
    const char* kind = o.bpc ? "base peak chromatogram" : "total ion chromatogram";
    series.title = fileName(o.file) + ": " + kind;
    series.subtitle = (consumer.run_id.empty() ? std::string() : "run " + consumer.run_id + ", ") +
                      (own ? "chromatogram '" + consumer.from_file_id + "' of the file" : "computed from the MS1 spectra") + ", " +
                      std::to_string(series.x.size()) + " points";
    series.x_label = "retention time (s)";
    series.y_label = o.bpc ? "base peak intensity" : "total ion current";
    return series;
  }

  // About `count` round ticks between lo and hi.
  std::vector<double> ticks(double lo, double hi, int count)
  {
    std::vector<double> out;
    // Written as a negation so that NaN limits also end here, before the logarithm and the
    // division.
    if (!(hi > lo)) return out;
    // For 0 to 1000 and a count of 8, raw is 125 and magnitude 100; 1 x 100 is too small, 2 x 100
    // is enough, so the step is 200 and the ticks are 0, 200, ... 1000. As the step is rounded up,
    // there are fewer ticks than asked for more often than not.
    const double raw = (hi - lo) / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (double m : {1.0, 2.0, 5.0, 10.0})
      if (raw <= m * magnitude)
      {
        step = m * magnitude;
        break;
      }
    // Starts at the first multiple of step not below lo. The slack of a billionth of a step keeps
    // the last tick when repeated addition overshoots hi slightly, and a value that should be zero
    // is set to 0 so that its label does not read like 1e-17.
    for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step) out.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
    return out;
  }

  // Draws in layers, later ones over earlier ones: background, grid with tick labels, data,
  // marker, then axes and titles. Coordinates are pixels of the image, whichever device the
  // painter is on.
  void paint(QPainter& painter, const Series& s, int width, int height)
  {
    // Fixed margins for labels and titles. At 1200 x 700 they leave a plot area of 1080 x 570; at
    // the smallest size the options allow, 200 x 150, still 80 x 20.
    const double left = 90, right = 30, top = 70, bottom = 60;
    const double plot_w = width - left - right, plot_h = height - top - bottom;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRectF(0, 0, width, height), Qt::white);

    double x_lo = s.x.empty() ? 0 : *std::min_element(s.x.begin(), s.x.end());
    double x_hi = s.x.empty() ? 1 : *std::max_element(s.x.begin(), s.x.end());
    // The precursor can lie outside the range of the peaks, so the x range is widened to keep its
    // line visible.
    if (s.has_marker)
    {
      x_lo = std::min(x_lo, s.marker);
      x_hi = std::max(x_hi, s.marker);
    }
    // A single point has no width, and px() would divide by zero. A lone peak at 500 gets 499 to
    // 501, and with the 3 % padding 498.94 to 501.06.
    if (x_hi <= x_lo) x_lo -= 1, x_hi += 1;
    const double pad = (x_hi - x_lo) * 0.03;
    x_lo -= pad, x_hi += pad;
    double y_hi = s.y.empty() ? 1 : *std::max_element(s.y.begin(), s.y.end());
    // An empty or all-zero series still needs a positive height for py() to divide by. The 10 %
    // added next leaves room for the labels above the highest peaks.
    if (y_hi <= 0) y_hi = 1;
    y_hi *= 1.1;
    auto px = [&](double x) { return left + (x - x_lo) / (x_hi - x_lo) * plot_w; };
    // Qt's y grows downwards, hence the subtraction: at a height of 700, zero lies at 640 and y_hi
    // at 70.
    auto py = [&](double y) { return top + plot_h - y / y_hi * plot_h; };

    QFont font("DejaVu Sans");
    // Sized in pixels, not points, so that the text keeps its proportion to the fixed label boxes
    // whatever the resolution of the device.
    font.setPixelSize(13);
    painter.setFont(font);
    const QPen axis_pen(Qt::black, 1.2);
    const QPen grid_pen(QColor(225, 225, 225), 1);

    // Grid, ticks and tick labels.
    for (double t : ticks(x_lo, x_hi, 8))
    {
      painter.setPen(grid_pen);
      painter.drawLine(QPointF(px(t), top), QPointF(px(t), top + plot_h));
      painter.setPen(axis_pen);
      painter.drawLine(QPointF(px(t), top + plot_h), QPointF(px(t), top + plot_h + 5));
      painter.drawText(QRectF(px(t) - 50, top + plot_h + 7, 100, 18), Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(num(t)));
    }
    for (double t : ticks(0, y_hi, 6))
    {
      painter.setPen(grid_pen);
      painter.drawLine(QPointF(left, py(t)), QPointF(left + plot_w, py(t)));
      painter.setPen(axis_pen);
      painter.drawLine(QPointF(left - 5, py(t)), QPointF(left, py(t)));
      // Three digits keep large intensities within the left margin: 1250000 is written as
      // 1.25e+06.
      painter.drawText(QRectF(0, py(t) - 9, left - 8, 18), Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(num(t, 3)));
    }

    // The data.
    painter.setClipRect(QRectF(left, top, plot_w, plot_h));
    if (s.sticks)
    {
      painter.setPen(QPen(QColor(20, 60, 160), 1.2));
      // Dense (profile) spectra: one stick per pixel column, the highest there, so that an SVG
      // stays small and nothing visible is lost.
      std::vector<double> column(static_cast<std::size_t>(plot_w) + 1, -1.0);
      for (std::size_t i = 0; i < s.x.size(); ++i)
      {
        // Rounding in px() may land a hair outside the plot. The clamp keeps the column number
        // between 0 and plot_w, which is why the vector has one entry more than the width.
        const double c = std::clamp(px(s.x[i]) - left, 0.0, plot_w);
        double& top_of = column[static_cast<std::size_t>(c)];
        top_of = std::max(top_of, s.y[i]);
      }
      // Columns still at -1 received no point and are skipped, as are those holding only negative
      // intensities. The half pixel centres the stick in its column.
      for (std::size_t c = 0; c < column.size(); ++c)
        if (column[c] >= 0) painter.drawLine(QPointF(left + c + 0.5, py(0)), QPointF(left + c + 0.5, py(column[c])));
      // The five highest peaks carry their m/z; apart from each other, so that the points of
      // one profile peak do not take every label.
      std::vector<std::size_t> order(s.x.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      // Sorts positions instead of values, so that x and y stay paired.
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return s.y[a] > s.y[b]; });
      std::vector<std::size_t> chosen;
      for (std::size_t i : order)
      {
        if (chosen.size() == 5) break;
        // The highest peak always passes, since nothing has been chosen yet. With peaks at pixels
        // 300, 330 and 400 in falling height, 330 is dropped for being 30 from the first, while
        // 400 gets a label.
        if (std::all_of(chosen.begin(), chosen.end(), [&](std::size_t c) { return std::abs(px(s.x[c]) - px(s.x[i])) > 60; }))
          chosen.push_back(i);
      }
      const std::size_t labelled = chosen.size();
      painter.setPen(Qt::black);
      for (std::size_t k = 0; k < labelled; ++k)
      {
        const std::size_t i = chosen[k];
        painter.drawText(QRectF(px(s.x[i]) - 50, py(s.y[i]) - 18, 100, 16), Qt::AlignHCenter | Qt::AlignBottom,
                         QString::fromStdString(num(s.x[i], 7)));
      }
    }
    else
    {
      QPolygonF line;
      // Points are joined in the order in which they were read; they are not sorted by retention
      // time.
      for (std::size_t i = 0; i < s.x.size(); ++i) line << QPointF(px(s.x[i]), py(s.y[i]));
      painter.setPen(QPen(QColor(20, 60, 160), 1.5));
      painter.drawPolyline(line);
    }
    if (s.has_marker)
    {
      QPen pen(QColor(200, 30, 30), 1.5, Qt::DashLine);
      painter.setPen(pen);
      painter.drawLine(QPointF(px(s.marker), top), QPointF(px(s.marker), top + plot_h));
      painter.drawText(QRectF(px(s.marker) + 4, top + 2, 200, 16), Qt::AlignLeft | Qt::AlignTop,
                       QString::fromStdString(s.marker_label));
    }
    // Axis labels and titles lie outside the plot area and would be cut away if clipping stayed
    // on.
    painter.setClipping(false);

    // Axes, labels and titles.
    painter.setPen(axis_pen);
    painter.drawLine(QPointF(left, top), QPointF(left, top + plot_h));
    painter.drawLine(QPointF(left, top + plot_h), QPointF(left + plot_w, top + plot_h));
    painter.drawText(QRectF(left, height - 28, plot_w, 20), Qt::AlignHCenter, QString::fromStdString(s.x_label));
    // The y label is drawn in a coordinate system moved to the middle of the axis and turned to
    // read upwards. restore() must follow before the titles, which use plain image coordinates.
    painter.save();
    painter.translate(18, top + plot_h / 2);
    painter.rotate(-90);
    painter.drawText(QRectF(-plot_h / 2, -10, plot_h, 20), Qt::AlignHCenter, QString::fromStdString(s.y_label));
    painter.restore();
    QFont title_font = font;
    title_font.setPixelSize(17);
    title_font.setBold(true);
    painter.setFont(title_font);
    painter.drawText(QRectF(left, 10, plot_w, 24), Qt::AlignLeft, QString::fromStdString(s.title));
    painter.setFont(font);
    painter.setPen(QColor(90, 90, 90));
    painter.drawText(QRectF(left, 36, plot_w, 20), Qt::AlignLeft, QString::fromStdString(s.subtitle));
  }

  // Case matters, and a name consisting of ".svg" alone does not count. Any other name is written
  // as PNG; the option check has let only the two endings through.
  bool isSvg(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".svg") == 0; }

  // The series is read and the picture finished in memory before the output is opened, so a
  // failure in reading or painting leaves an existing image untouched.
  int run(const PlotOptions& o)
  {
    setQuiet(o.quiet);
    requireInput(o.file);
    refuseSameFile(o.file, o.output);
    Series series;
    try
    {
      series = (o.tic || o.bpc) ? chromatogramSeries(o) : spectrumSeries(o);
    }
    catch (const Failure&)
    {
      // A Failure already carries its full message; only other exceptions are turned into one by
      // readFailure().
      throw;
    }
    catch (const std::exception& e)
    {
      throw readFailure(o.file, e);
    }

    // Painted into memory, then written beside the output and renamed over it when complete.
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    if (isSvg(o.output))
    {
      QSvgGenerator svg;
      svg.setOutputDevice(&bytes);
      svg.setSize(QSize(o.width, o.height));
      // With the view box equal to the size, one unit in paint() is one pixel of the SVG.
      svg.setViewBox(QRect(0, 0, o.width, o.height));
      svg.setTitle(QString::fromStdString(series.title));
      QPainter painter;
      if (!painter.begin(&svg)) throw Failure("cannot write '" + o.output + "': the SVG cannot be started");
      paint(painter, series, o.width, o.height);
      // Ending the painter completes the SVG document in the buffer, so it has to come before the
      // bytes are looked at.
      if (!painter.end()) throw Failure("cannot write '" + o.output + "'");
    }
    else
    {
      // The pixels of a new QImage are uninitialised; the white rectangle at the start of paint()
      // sets them all.
      QImage image(o.width, o.height, QImage::Format_RGB32);
      QPainter painter(&image);
      paint(painter, series, o.width, o.height);
      painter.end();
      if (!image.save(&bytes, "PNG")) throw Failure("cannot write '" + o.output + "'");
    }
    if (bytes.data().isEmpty()) throw Failure("cannot write '" + o.output + "': nothing was written");
    try
    {
      AtomicOutputFile output(o.output);
      output.stream().write(bytes.data().constData(), bytes.data().size());
      output.commit();
    }
    catch (const Exception::UnableToCreateFile& e)
    {
      throw Failure("cannot write '" + o.output + "': " + reason(e));
    }
    if (!o.quiet) message("wrote '" + o.output + "': " + series.title);
    return OK;
  }
}

namespace
{
  // Qt's own notes (no runtime directory, font fallbacks) are not the user's concern.
  void qtMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
  {
    // Debug, info and warning messages are dropped.
    if (type == QtCriticalMsg || type == QtFatalMsg) message("Qt: " + text.toStdString());
  }
}

// The order of the setup matters: the message handler and the platform variable must be in place
// before QGuiApplication starts, and the arguments are parsed before it so that help and usage
// errors need no Qt startup.
int main(int argc, char** argv)
{
  qInstallMessageHandler(qtMessages);
  // Painting needs no display.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  PlotOptions options;
  CLI::App app{"Draw a spectrum or a chromatogram of an mzML file.", "varnel plot"};
  addPlotOptions(app, options);
  try
  {
    // Also runs the checks of addPlotOptions(), so past this point exactly one selector is set and
    // the image name has a known ending.
    app.parse(argc, argv);
  }
  catch (const CLI::CallForHelp& e)
  {
    // Asking for help arrives as an exception too. It is a kind of ParseError and so must be
    // caught first; exit() prints the text and returns success.
    return app.exit(e);
  }
  catch (const CLI::ParseError& e)
  {
    message(e.what());
    return FAILURE;
  }
  // Each distinct line is shown once, however many spectra cause it. Quiet mode suppresses
  // warnings but not errors.
  Log::setSink([](Log::Level level, const std::string& text) {
    static std::set<std::string> seen;
    if (level == Log::Level::Warning && quiet()) return;
    const std::string line = (level == Log::Level::Warning ? "warning: " : "error: ") + text;
    if (seen.insert(line).second) message(line);
  });
  // Qt gets an argument list of its own, since the real one is already parsed. It keeps a
  // reference to the count and uses the array, so both must live as long as the application
  // object.
  int qt_argc = 1;
  char name[] = "varnel-plot";
  char* qt_argv[] = {name, nullptr};
  QGuiApplication qt(qt_argc, qt_argv);
  try
  {
    return run(options);
  }
  catch (const Failure& e)
  {
    message(e.what());
  }
  catch (const std::exception& e)
  {
    message(reason(e));
  }
  return FAILURE;
}
