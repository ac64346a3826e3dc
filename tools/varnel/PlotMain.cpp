// varnel-plot: the drawing half of `varnel plot` (started by varnel with the same arguments).
// A spectrum as a stick plot, or a chromatogram (the total-ion or base-peak one, or one the
// file stores), painted off screen with QtGui into a PNG or a PDF, or with QtSvg into an SVG.
#include "Common.h"
#include "PlotOptions.h"

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/metadata/CVTermTables.h>
#include <varnel/core/system/AtomicOutputFile.h>

#include <nlohmann/json.hpp>

#include <QtCore/QBuffer>

#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtGui/QPen>
#include <QtSvg/QSvgGenerator>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <vector>

using namespace Varnel;
using namespace Varnel::Cli;

namespace
{
  struct Series
  {
    std::vector<double> x, y;
    bool sticks = true;   ///< a spectrum; else a chromatogram, x in seconds until the view is set
    std::string title, subtitle, x_label, y_label;
    std::optional<double> marker;
    std::string marker_label;
    /// An isolation window, drawn as a band across the plot.
    std::optional<std::pair<double, double>> band;
    std::string band_label;
    /// The m/z or time range shown, set by setView().
    double x_lo = 0, x_hi = 1;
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

  std::string fixed(double v, int decimals)
  {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    // No "-0.0" on an axis.
    return std::strtod(text, nullptr) == 0 && text[0] == '-' ? text + 1 : text;
  }

  std::string superscript(int n)
  {
    static const char* const digits[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
    const std::string plain = std::to_string(n);
    std::string out;
    for (char c : plain) out += c == '-' ? "⁻" : digits[c - '0'];
    return out;
  }

  /// 3.20×10⁷: for counts in titles, where "3.2e+07" reads badly.
  std::string scientific(double v)
  {
    if (v == 0) return "0";
    const int e = static_cast<int>(std::floor(std::log10(std::abs(v))));
    if (e >= -2 && e < 5) return num(v, 4);
    return fixed(v / std::pow(10.0, e), 2) + "×10" + superscript(e);
  }

  bool inMinutes(const PlotOptions& o, double longest_seconds)
  {
    return o.rt_unit == "min" || (o.rt_unit == "auto" && longest_seconds > 300);
  }

  std::string timeText(const PlotOptions& o, double seconds)
  {
    return inMinutes(o, seconds) ? num(seconds / 60) + " min" : num(seconds) + " s";
  }

  /// An instrument's m/z setting, to four decimals without trailing zeros: 725.3621, 456.7, 500.
  std::string mzSetting(double mz)
  {
    std::string text = fixed(mz, 4);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
  }

  std::string windowText(double lo, double hi) { return mzSetting(lo) + "–" + mzSetting(hi); }

  Series spectrumSeries(const PlotOptions& o)
  {
    OnDiscMSExperiment<> experiment;
    if (!experiment.openFile(o.file, true)) throw Failure("cannot read '" + o.file + "': not a readable mzML file");
    std::int64_t at = o.index;
    if (!o.id.empty())
    {
      at = experiment.getIndex().findSpectrumByNativeId(o.id);
      if (at < 0) throw Failure("no spectrum with native id '" + o.id + "' in '" + o.file + "'");
    }
    else if (o.scan >= 0)
    {
      at = experiment.getIndex().findSpectrumByScanNumber(static_cast<std::uint64_t>(o.scan));
      if (at < 0) throw Failure("no spectrum with scan number " + std::to_string(o.scan) + " in '" + o.file + "'");
    }
    else if (static_cast<std::uint64_t>(at) >= experiment.getNrSpectra())
      throw Failure("no spectrum number " + std::to_string(at) + " in '" + o.file + "' (it holds " +
                    std::to_string(experiment.getNrSpectra()) + ", numbered from 0)");
    const MSSpectrum<Peak1D> s = experiment.readSpectrum(static_cast<std::uint64_t>(at));
    Series series;
    for (const Peak1D& p : s)
    {
      series.x.push_back(p.getMZ());
      series.y.push_back(p.getIntensity());
    }
    series.title = fileName(o.file) + ": spectrum " + s.getNativeID();
    series.subtitle = "MS" + std::to_string(s.getMsLevel()) + ", retention time " + timeText(o, s.getRetentionTime()) +
                      ", " + std::to_string(s.size()) + " peaks";
    series.x_label = "m/z";
    series.y_label = "intensity";
    if (s.getMsLevel() > 1 && !s.getPrecursors().empty())
    {
      const Precursor& p = s.getPrecursors().front();
      const double target = p.getIsolationWindowTargetMZ();
      const double lower = p.getIsolationWindowLowerOffset(), upper = p.getIsolationWindowUpperOffset();
      if (lower > 0 || upper > 0)
      {
        series.band = std::make_pair(target - lower, target + upper);
        series.band_label = "isolation window " + windowText(target - lower, target + upper);
      }
      // A data-independent window names no selected ion: the band alone shows what was fragmented.
      if (p.hasMZ() || !series.band)
      {
        series.marker = p.getMZ();
        series.marker_label = "precursor " + mzSetting(p.getMZ());
      }
    }
    return series;
  }

  // Streams the run: the file's own chromatogram of the kind wanted, else one summed (or
  // maximised) from the MS1 spectra.
  class ChromatogramConsumer : public MzMLFile::Consumer
  {
  public:
    ChromatogramConsumer(bool bpc, Progress& progress) : bpc_(bpc), progress_(progress) {}
    void consumeSpectrum(SpectrumType& s) override
    {
      progress_.update();
      if (s.getMsLevel() != 1) return;
      double value = 0;
      for (const Peak1D& p : s) value = bpc_ ? std::max(value, double(p.getIntensity())) : value + p.getIntensity();
      computed.x.push_back(s.getRetentionTime());
      computed.y.push_back(value);
    }
    void consumeChromatogram(ChromatogramType& c) override
    {
      progress_.update();
      if (chromatograms++ == 0) first_id = c.getNativeID();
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

    Series computed, from_file;
    std::string from_file_id, run_id, first_id;
    std::size_t chromatograms = 0;

  private:
    bool bpc_;
    Progress& progress_;
  };

  Series summarySeries(const PlotOptions& o)
  {
    MzMLFile file;
    Progress progress("reading", o.file, o.common.quiet);
    ChromatogramConsumer consumer(o.bpc, progress);
    file.transform(o.file, &consumer, false, false);
    progress.finish();
    const bool own = !consumer.from_file.x.empty();
    Series series = own ? consumer.from_file : consumer.computed;
    const char* kind = o.bpc ? "base peak chromatogram" : "total ion chromatogram";
    if (series.x.empty())
    {
      if (consumer.chromatograms == 0)
        throw Failure("cannot plot '" + o.file + "': it has no chromatogram and no MS1 spectra");
      // Targeted (SRM) runs store their transitions and no summary.
      throw Failure("cannot plot '" + o.file + "': it has no " + kind + " and no MS1 spectra to compute one from; draw one of its " +
                    std::to_string(consumer.chromatograms) + " chromatograms with --chromatogram ID (the first is '" +
                    consumer.first_id + "')");
    }
    series.sticks = false;
    series.title = fileName(o.file) + ": " + kind;
    series.subtitle = (consumer.run_id.empty() ? std::string() : "run " + consumer.run_id + ", ") +
                      (own ? "chromatogram '" + consumer.from_file_id + "' of the file" : "computed from the MS1 spectra") + ", " +
                      std::to_string(series.x.size()) + " points";
    series.y_label = o.bpc ? "base peak intensity" : "total ion current";
    return series;
  }

  Series storedChromatogramSeries(const PlotOptions& o)
  {
    OnDiscMSExperiment<> experiment;
    if (!experiment.openFile(o.file)) throw Failure("cannot read '" + o.file + "': not a readable mzML file");
    const IndexedMzMLFile& index = experiment.getIndex();
    const int count = static_cast<int>(index.getNrChromatograms());
    int at = -1;
    for (int i = 0; i < count && at < 0; ++i)
      if (index.getChromatogramNativeId(i) == o.chromatogram) at = i;
    if (at < 0)
    {
      std::string known;
      for (int i = 0; i < std::min(count, 5); ++i) known += (i ? ", '" : "'") + index.getChromatogramNativeId(i) + "'";
      if (count > 5) known += ", ...";
      throw Failure("no chromatogram with id '" + o.chromatogram + "' in '" + o.file + "' (" +
                    (count == 0 ? std::string("it has none") : "it has " + std::to_string(count) + ": " + known) + ")");
    }
    const MSChromatogram<> c = experiment.getChromatogram(static_cast<std::uint64_t>(at));
    Series series;
    series.sticks = false;
    for (const ChromatogramPeak& p : c)
    {
      series.x.push_back(p.getRT());
      series.y.push_back(p.getIntensity());
    }
    series.title = fileName(o.file) + ": chromatogram " + c.getNativeID();
    const CVTermRow* type = CVTermTables::chromatogramType().find(c.getChromatogramType());
    series.subtitle = type ? type->name : "chromatogram";
    if (c.getPrecursor().getMZ() > 0) series.subtitle += ", precursor " + mzSetting(c.getPrecursor().getMZ());
    if (c.getProduct().getMZ() > 0) series.subtitle += ", product " + mzSetting(c.getProduct().getMZ());
    series.subtitle += ", " + std::to_string(c.size()) + " points";
    series.y_label = "intensity";
    return series;
  }

  // Peak labels carry as many decimals as the m/z range shown calls for: some ten thousandths of
  // it, two at least (a whole spectrum) and six at most (a zoom into one peak).
  int labelDecimals(double range) { return std::clamp(static_cast<int>(std::ceil(4 - std::log10(range))), 2, 6); }

  // The range shown, the time unit and the intensity scale: zoomed points are left out (a
  // chromatogram keeps one beyond each end, so that its line runs to the edge).
  void setView(Series& s, const PlotOptions& o)
  {
    const bool minutes = !s.sticks && inMinutes(o, s.x.empty() ? 0 : *std::max_element(s.x.begin(), s.x.end()));
    PlotRange range = s.sticks ? o.mz : o.rt;
    const double to_seconds = o.rt_unit == "min" ? 60 : 1;
    if (!s.sticks)
    {
      if (range.lo) *range.lo *= to_seconds;
      if (range.hi) *range.hi *= to_seconds;
    }
    if (range.given())
    {
      std::vector<double> x, y;
      for (std::size_t i = 0; i < s.x.size(); ++i)
      {
        const bool near = !s.sticks && ((i + 1 < s.x.size() && range.contains(s.x[i + 1])) || (i > 0 && range.contains(s.x[i - 1])));
        if (range.contains(s.x[i]) || near)
        {
          x.push_back(s.x[i]);
          y.push_back(s.y[i]);
        }
      }
      s.x.swap(x);
      s.y.swap(y);
    }
    // Without a zoom: the data, the precursor and its window, with a little room.
    double lo = s.x.empty() ? 0 : *std::min_element(s.x.begin(), s.x.end());
    double hi = s.x.empty() ? 1 : *std::max_element(s.x.begin(), s.x.end());
    if (s.marker) lo = std::min(lo, *s.marker), hi = std::max(hi, *s.marker);
    if (s.band) lo = std::min(lo, s.band->first), hi = std::max(hi, s.band->second);
    if (hi <= lo) lo -= 1, hi += 1;
    const double pad = (hi - lo) * 0.03;
    s.x_lo = range.lo ? *range.lo : lo - pad;
    s.x_hi = range.hi ? *range.hi : hi + pad;
    if (s.x_hi <= s.x_lo) s.x_hi = s.x_lo + 1;
    if (range.given() && s.sticks)
    {
      // The ends as given; an open one as far as the peaks go.
      auto end = [&](const std::optional<double>& given, double shown) {
        return given ? num(*given, 15) : fixed(shown, labelDecimals(s.x_hi - s.x_lo));
      };
      s.subtitle += " (" + std::to_string(s.x.size()) + " from m/z " + end(range.lo, s.x_lo) + " to " + end(range.hi, s.x_hi) + ")";
    }

    if (!s.sticks)
    {
      const double scale = minutes ? 60 : 1;
      for (double& x : s.x) x /= scale;
      s.x_lo /= scale, s.x_hi /= scale;
      s.x_label = minutes ? "retention time (min)" : "retention time (s)";
    }
    if (o.relative)
    {
      // The highest shown is 100%, not the one beyond the edge that a line runs to.
      double top = 0;
      for (std::size_t i = 0; i < s.x.size(); ++i)
        if (s.x[i] >= s.x_lo && s.x[i] <= s.x_hi) top = std::max(top, s.y[i]);
      if (top > 0)
      {
        for (double& y : s.y) y = y / top * 100;
        s.subtitle += ", 100% = " + scientific(top);
      }
      s.y_label = "relative " + (s.y_label == "intensity" ? std::string("intensity") : s.y_label) + " (%)";
    }
  }

  // Ticks of one axis, all written alike: the same decimals, and a power of ten taken into the
  // axis title when the numbers are large or small.
  struct Axis
  {
    std::vector<double> ticks;
    int decimals = 0;
    int exponent = 0;
    std::string text(double t) const { return fixed(t / std::pow(10.0, exponent), decimals); }
    std::string title(const std::string& name) const { return exponent ? name + " (×10" + superscript(exponent) + ")" : name; }
  };

  // About `count` round ticks between lo and hi.
  Axis axis(double lo, double hi, int count)
  {
    Axis a;
    if (!(hi > lo) || count < 1) return a;
    const double raw = (hi - lo) / count;
    const int power = static_cast<int>(std::floor(std::log10(raw)));
    const double magnitude = std::pow(10.0, power);
    double step = 10 * magnitude;
    int step_power = power + 1;
    for (double m : {1.0, 2.0, 5.0})
      if (raw <= m * magnitude * (1 + 1e-9))
      {
        step = m * magnitude;
        step_power = power;
        break;
      }
    // Counted, not summed: near 1e15 a step of 0.01 would not move t.
    const double first = std::ceil(lo / step - 1e-9);
    for (int k = 0; k <= 2 * count + 2; ++k)
    {
      const double t = (first + k) * step;
      if (t > hi + step * 1e-9) break;
      a.ticks.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
    }
    const double largest = std::max(std::abs(lo), std::abs(hi));
    if (largest >= 1e5 || largest < 1e-2) a.exponent = static_cast<int>(std::floor(std::log10(largest)));
    a.decimals = std::max(0, a.exponent - step_power);
    return a;
  }

  /// A text block fitted to a width: its font shrunk down to a floor, then wrapped.
  struct Block
  {
    QFont font;
    QString text;
    int flags = Qt::AlignLeft | Qt::AlignTop;
    double height = 0;
  };

  Block fitText(QPaintDevice* device, const std::string& text, QFont font, int min_px, double width)
  {
    Block b{font, QString::fromStdString(text)};
    while (b.font.pixelSize() > min_px && QFontMetricsF(b.font, device).horizontalAdvance(b.text) > width)
      b.font.setPixelSize(b.font.pixelSize() - 1);
    const QFontMetricsF metrics(b.font, device);
    b.flags |= Qt::TextWordWrap;
    QRectF r = metrics.boundingRect(QRectF(0, 0, width, 1e6), b.flags, b.text);
    if (r.width() > width + 0.5)
    {
      // A word longer than the line (a native id, a file name) is broken where it must be.
      b.flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere;
      r = metrics.boundingRect(QRectF(0, 0, width, 1e6), b.flags, b.text);
    }
    b.height = b.text.isEmpty() ? 0 : r.height();
    return b;
  }

  double textWidth(const QFontMetricsF& m, const std::string& text) { return m.horizontalAdvance(QString::fromStdString(text)); }

  /// Where everything goes, measured before anything is drawn: the margins hold the titles, the
  /// tick labels and the axis titles at the size the image is drawn at.
  struct Frame
  {
    QPaintDevice* device = nullptr;
    int width = 0, height = 0, base_px = 0;
    QFont font;
    double line = 0, gap = 0, tick = 0, edge = 0, stroke = 0;
    Block title, subtitle;
    double top = 0, plot_h = 0, left = 0, plot_w = 0, y_hi = 1;
    Axis x_axis, y_axis;
    double x_lo = 0, x_hi = 1;

    QFontMetricsF metrics() const { return QFontMetricsF(font, device); }
    double px(double x) const { return left + (x - x_lo) / (x_hi - x_lo) * plot_w; }
    double py(double y) const { return top + plot_h - y / y_hi * plot_h; }
  };

  /// The fonts, the spacing they set and the titles above the plot.
  void layOutText(Frame& f, const Series& s)
  {
    const double scale = std::min(f.width / 1200.0, f.height / 700.0);
    f.base_px = std::clamp(static_cast<int>(std::lround(13 * scale)), 10, 48);
    f.font = QFont("DejaVu Sans");
    f.font.setPixelSize(f.base_px);
    const QFontMetricsF metrics = f.metrics();
    f.line = metrics.height();
    f.gap = f.base_px * 0.5;
    f.tick = f.base_px * 0.4;
    f.edge = f.base_px * 0.8;
    f.stroke = std::max(1.0, f.base_px / 11.0);

    QFont title_font = f.font;
    title_font.setBold(true);
    title_font.setPixelSize(static_cast<int>(std::lround(f.base_px * 1.3)));
    f.title = fitText(f.device, s.title, title_font, f.base_px, f.width - 2 * f.edge);
    QFont subtitle_font = f.font;
    f.subtitle = fitText(f.device, s.subtitle, subtitle_font, f.base_px - 1, f.width - 2 * f.edge);
  }

  /// The plot area and both axes.
  void layOutAxes(Frame& f, const Series& s)
  {
    const QFontMetricsF metrics = f.metrics();
    f.top = f.edge + f.title.height + f.gap * 0.5 + f.subtitle.height + f.gap + f.line * 0.5;
    const double bottom = f.tick + f.gap * 0.5 + f.line + f.gap + f.line + f.edge;
    f.plot_h = std::max(20.0, f.height - f.top - bottom);

    // Room above the highest stick for its label.
    double y_hi = s.y.empty() ? 0 : *std::max_element(s.y.begin(), s.y.end());
    if (!(y_hi > 0)) y_hi = 1;
    y_hi *= std::max(1.1, f.plot_h / std::max(1.0, f.plot_h - (s.sticks ? f.line + f.gap : 0)));
    f.y_hi = y_hi;
    f.y_axis = axis(0, y_hi, std::clamp(static_cast<int>(f.plot_h / (f.line * 2.5)), 2, 8));
    double y_label_w = 0;
    for (double t : f.y_axis.ticks) y_label_w = std::max(y_label_w, textWidth(metrics, f.y_axis.text(t)));
    f.left = f.edge + f.line + f.gap + y_label_w + f.tick + f.gap * 0.5;

    // As many x ticks as fit with their labels apart; the last label may stand out past the axis.
    double right = f.edge;
    for (int count = 10; count >= 2; --count)
    {
      f.plot_w = std::max(20.0, f.width - f.left - right);
      f.x_axis = axis(s.x_lo, s.x_hi, std::min(count, std::max(2, static_cast<int>(f.plot_w / (f.base_px * 5)))));
      double widest = 0;
      for (double t : f.x_axis.ticks) widest = std::max(widest, textWidth(metrics, f.x_axis.text(t)));
      right = std::max(f.edge, widest / 2 + f.edge * 0.5);
      f.plot_w = std::max(20.0, f.width - f.left - right);
      const double spacing =
        f.x_axis.ticks.size() > 1 ? (f.x_axis.ticks[1] - f.x_axis.ticks[0]) / (s.x_hi - s.x_lo) * f.plot_w : f.plot_w;
      if (spacing >= widest + f.base_px * 1.5) break;
    }
    f.x_lo = s.x_lo;
    f.x_hi = s.x_hi;
  }

  Frame layOut(QPaintDevice* device, const Series& s, int width, int height)
  {
    Frame f;
    f.device = device;
    f.width = width;
    f.height = height;
    layOutText(f, s);
    layOutAxes(f, s);
    return f;
  }

  QPen axisPen(const Frame& f) { return QPen(Qt::black, f.stroke); }

  void drawGrid(QPainter& painter, const Frame& f)
  {
    const QPen axis_pen = axisPen(f);
    const QPen grid_pen(QColor(225, 225, 225), f.stroke);
    const double base = f.top + f.plot_h;
    for (double t : f.x_axis.ticks)
    {
      painter.setPen(grid_pen);
      painter.drawLine(QPointF(f.px(t), f.top), QPointF(f.px(t), base));
      painter.setPen(axis_pen);
      painter.drawLine(QPointF(f.px(t), base), QPointF(f.px(t), base + f.tick));
      painter.drawText(QRectF(f.px(t) - f.plot_w, base + f.tick + f.gap * 0.5, 2 * f.plot_w, f.line),
                       Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(f.x_axis.text(t)));
    }
    for (double t : f.y_axis.ticks)
    {
      painter.setPen(grid_pen);
      painter.drawLine(QPointF(f.left, f.py(t)), QPointF(f.left + f.plot_w, f.py(t)));
      painter.setPen(axis_pen);
      painter.drawLine(QPointF(f.left - f.tick, f.py(t)), QPointF(f.left, f.py(t)));
      painter.drawText(QRectF(0, f.py(t) - f.line / 2, f.left - f.tick - f.gap * 0.5, f.line),
                       Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(f.y_axis.text(t)));
    }
  }

  /// The note beside the precursor line (or a DIA window).
  struct Note
  {
    std::string text;
    QColor colour;
    std::optional<QRectF> box; ///< none when there is nothing to note or it is outside the zoom
  };

  /// The note goes on the side with room, and whole even where the plot is narrower than it.
  Note placeNote(const Frame& f, const Series& s)
  {
    Note note{s.marker ? s.marker_label : s.band_label, s.marker ? QColor(200, 30, 30) : QColor(170, 90, 10), std::nullopt};
    if (!s.marker && !s.band) return note;
    const double at_lo = s.marker ? f.px(*s.marker) : f.px(s.band->first);
    const double at_hi = s.marker ? f.px(*s.marker) : f.px(s.band->second);
    const double w = textWidth(f.metrics(), note.text) + 2;
    const double left = f.left, right = f.left + f.plot_w;
    double x = at_hi + 4 + w <= right || at_lo - 4 - w < left ? at_hi + 4 : at_lo - 4 - w;
    x = std::max(left, std::min(x, right - w));
    if (x + w > f.width - 1) x = std::max(0.0, f.width - 1 - w);
    // Not for a precursor outside the zoom.
    if (at_hi >= left && at_lo <= right) note.box = QRectF(x, f.top + 2, w, f.line);
    return note;
  }

  /// The data, and what was isolated, inside the axes.
  void drawData(QPainter& painter, const Frame& f, const Series& s, const Note& note)
  {
    painter.setClipRect(QRectF(f.left, f.top, f.plot_w, f.plot_h));
    if (s.band)
      painter.fillRect(QRectF(QPointF(f.px(s.band->first), f.top), QPointF(f.px(s.band->second), f.top + f.plot_h)),
                       QColor(240, 150, 40, 60));
    const QColor ink(20, 60, 160);
    if (s.sticks)
    {
      painter.setPen(QPen(ink, f.stroke));
      // Dense (profile) spectra: one stick per pixel column, the highest there, so that an SVG
      // stays small and nothing visible is lost.
      std::vector<double> column(static_cast<std::size_t>(f.plot_w) + 1, -1.0);
      for (std::size_t i = 0; i < s.x.size(); ++i)
      {
        const double c = std::clamp(f.px(s.x[i]) - f.left, 0.0, f.plot_w);
        double& top_of = column[static_cast<std::size_t>(c)];
        top_of = std::max(top_of, s.y[i]);
      }
      for (std::size_t c = 0; c < column.size(); ++c)
        if (column[c] >= 0) painter.drawLine(QPointF(f.left + c + 0.5, f.py(0)), QPointF(f.left + c + 0.5, f.py(column[c])));
    }
    else
    {
      QPolygonF trace;
      for (std::size_t i = 0; i < s.x.size(); ++i) trace << QPointF(f.px(s.x[i]), f.py(s.y[i]));
      painter.setPen(QPen(ink, f.stroke * 1.3));
      painter.drawPolyline(trace);
    }
    if (s.marker)
    {
      painter.setPen(QPen(note.colour, f.stroke * 1.3, Qt::DashLine));
      painter.drawLine(QPointF(f.px(*s.marker), f.top), QPointF(f.px(*s.marker), f.top + f.plot_h));
    }
    painter.setClipping(false);
  }

  /// The five highest peaks carry their m/z.
  void drawPeakLabels(QPainter& painter, const Frame& f, const Series& s, const Note& note)
  {
    const QFontMetricsF metrics = f.metrics();
    std::vector<std::size_t> order(s.x.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return s.y[a] > s.y[b]; });
    const int decimals = labelDecimals(s.x_hi - s.x_lo);
    std::vector<std::pair<QRectF, std::string>> labels;
    for (std::size_t i : order)
    {
      if (labels.size() == 5) break;
      const std::string text = fixed(s.x[i], decimals);
      const double w = textWidth(metrics, text) + 2;
      // Kept whole inside the axes, also for a peak at an edge.
      const double x = std::max(f.left, std::min(f.px(s.x[i]) - w / 2, f.left + f.plot_w - w));
      const QRectF box(x, std::max(f.top, f.py(s.y[i]) - f.line - 2), w, f.line);
      // Labels stand apart side by side (one profile peak gets one), and off the note.
      const QRectF apart(x - f.gap / 2, f.top, w + f.gap, f.plot_h);
      if ((!note.box || !box.intersects(*note.box)) &&
          std::all_of(labels.begin(), labels.end(), [&](const auto& l) { return !apart.intersects(l.first); }))
        labels.emplace_back(box, text);
    }
    painter.setPen(Qt::black);
    for (const auto& [box, text] : labels) painter.drawText(box, Qt::AlignHCenter | Qt::AlignBottom, QString::fromStdString(text));
  }

  /// Axes, axis titles and titles.
  void drawAxesAndTitles(QPainter& painter, const Frame& f, const Series& s)
  {
    painter.setPen(axisPen(f));
    painter.drawLine(QPointF(f.left, f.top), QPointF(f.left, f.top + f.plot_h));
    painter.drawLine(QPointF(f.left, f.top + f.plot_h), QPointF(f.left + f.plot_w, f.top + f.plot_h));
    painter.drawText(QRectF(f.left, f.height - f.edge - f.line, f.plot_w, f.line), Qt::AlignHCenter,
                     QString::fromStdString(f.x_axis.title(s.x_label)));
    painter.save();
    painter.translate(f.edge, f.top + f.plot_h / 2);
    painter.rotate(-90);
    painter.drawText(QRectF(-f.plot_h / 2 - f.top, 0, f.plot_h + 2 * f.top, f.line), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromStdString(f.y_axis.title(s.y_label)));
    painter.restore();
    painter.setFont(f.title.font);
    painter.drawText(QRectF(f.edge, f.edge, f.width - 2 * f.edge, f.title.height), f.title.flags, f.title.text);
    painter.setFont(f.subtitle.font);
    painter.setPen(QColor(90, 90, 90));
    painter.drawText(QRectF(f.edge, f.edge + f.title.height + f.gap * 0.5, f.width - 2 * f.edge, f.subtitle.height),
                     f.subtitle.flags, f.subtitle.text);
  }

  void paint(QPainter& painter, const Series& s, int width, int height)
  {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRectF(0, 0, width, height), Qt::white);
    const Frame f = layOut(painter.device(), s, width, height);
    painter.setFont(f.font);
    drawGrid(painter, f);
    const Note note = placeNote(f, s);
    drawData(painter, f, s, note);
    if (s.sticks) drawPeakLabels(painter, f, s, note);
    if (note.box)
    {
      painter.setPen(note.colour);
      painter.drawText(*note.box, Qt::AlignLeft, QString::fromStdString(note.text));
    }
    drawAxesAndTitles(painter, f, s);
  }

  bool endsWith(const std::string& name, const char* suffix)
  {
    const std::size_t n = std::strlen(suffix);
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
  }

  // The image in the format its name asks for, in memory.
  QByteArray render(const Series& series, const PlotOptions& o)
  {
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    QPainter painter;
    if (endsWith(o.output, ".svg"))
    {
      QSvgGenerator svg;
      svg.setOutputDevice(&bytes);
      svg.setSize(QSize(o.width, o.height));
      svg.setViewBox(QRect(0, 0, o.width, o.height));
      svg.setTitle(QString::fromStdString(series.title));
      if (!painter.begin(&svg)) throw Failure("cannot write '" + o.output + "': the SVG cannot be started");
      paint(painter, series, o.width, o.height);
      if (!painter.end()) throw Failure("cannot write '" + o.output + "'");
    }
    else if (endsWith(o.output, ".pdf"))
    {
      // One page of the image's size, in points, without margins.
      QPdfWriter pdf(&bytes);
      pdf.setResolution(72);
      pdf.setPageSize(QPageSize(QSizeF(o.width, o.height), QPageSize::Point, QString(), QPageSize::ExactMatch));
      pdf.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
      pdf.setTitle(QString::fromStdString(series.title));
      pdf.setCreator("varnel plot");
      if (!painter.begin(&pdf)) throw Failure("cannot write '" + o.output + "': the PDF cannot be started");
      paint(painter, series, o.width, o.height);
      if (!painter.end()) throw Failure("cannot write '" + o.output + "'");
    }
    else
    {
      QImage image(o.width, o.height, QImage::Format_RGB32);
      painter.begin(&image);
      paint(painter, series, o.width, o.height);
      painter.end();
      if (!image.save(&bytes, "PNG")) throw Failure("cannot write '" + o.output + "'");
    }
    return bytes.data();
  }

  int run(const PlotOptions& o)
  {
    requireInput(o.file);
    refuseSameFile(o.file, o.output);
    Series series;
    try
    {
      series = !o.chromatogram.empty() ? storedChromatogramSeries(o) : (o.tic || o.bpc) ? summarySeries(o) : spectrumSeries(o);
    }
    catch (const Failure&)
    {
      throw;
    }
    catch (const std::exception& e)
    {
      throw readFailure(o.file, e);
    }
    setView(series, o);

    // Painted into memory, then written beside the output and renamed over it when complete.
    const QByteArray bytes = render(series, o);
    if (bytes.isEmpty()) throw Failure("cannot write '" + o.output + "': nothing was written");
    try
    {
      AtomicOutputFile output(o.output);
      output.stream().write(bytes.constData(), bytes.size());
      output.commit();
    }
    catch (const Exception::UnableToCreateFile& e)
    {
      throw Failure("cannot write '" + o.output + "': " + reason(e));
    }
    if (o.common.json)
      std::cout << nlohmann::json{{"file", o.file}, {"output", o.output}, {"title", series.title}}.dump(
                     2, ' ', false, nlohmann::json::error_handler_t::replace)
                << std::endl;
    else if (!o.common.quiet) message("wrote '" + o.output + "': " + series.title);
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
    app.parse(argc, argv);
  }
  catch (const CLI::CallForHelp& e)
  {
    return app.exit(e);
  }
  catch (const CLI::ParseError& e)
  {
    message(e.what());
    return USAGE;
  }
  // An interrupted run leaves no temporary image behind.
  AtomicOutputFile::removeTemporariesOnSignals();
  Log::setSink([](Log::Level level, const std::string& text) {
    static std::set<std::string> seen;
    if (level == Log::Level::Warning && quiet()) return;
    const std::string line = (level == Log::Level::Warning ? "warning: " : "error: ") + text;
    if (seen.insert(line).second) message(line);
  });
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
