// The spectrogram and level picture, drawn into an RGB buffer and written with
// libpng.
#include "tools/analysis/spectrogram.h"

#include "audio/pcm.h"
#include "player/timing.h"
#include "tools/analysis/spectrum.h"
#include "tools/files/file_io.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <png.h>

namespace minnow::tool {

namespace {

// Fft needs a power of two, and 4096 is one; FFT bins lie kSampleRate / 4096 Hz apart, and
// columnBands reads them at that spacing.
constexpr size_t kFftSize = 4096;
// The constructor clamps the hop, which is half a column's frames, into this range. With
// 12,000,000 frames over 1200 columns, a column has 10,000 frames, so the hop is 5,000, clamped to
// 2048. With 600,000 frames a column has 500, so the hop is 250.
constexpr uint32_t kMinHop = 128;
constexpr uint32_t kMaxHop = 2048;
constexpr double kLowHz = 20.0;
constexpr double kHighHz = 20000.0;
// A band at or below this draws as heat(0), and 0 dBFS draws as heat(1); bands are clamped up to
// it, never below.
constexpr double kFloorDb = -100.0; // the spectrogram's colour scale, dB of full scale
// The level panel's rows span this value up to 0 dBFS, and levels under it are not drawn.
constexpr double kLevelFloorDb = -60.0;

// Layout in pixels.
constexpr uint32_t kLeft = 40;
constexpr uint32_t kRight = 24;
constexpr uint32_t kTop = 8;
// One pixel row per logarithmic band: write asks columnBands for exactly this many bands.
constexpr uint32_t kSpectrumHeight = 360;
constexpr uint32_t kGap = 10;
// Rows for the level panel, from kLevelFloorDb at the bottom to 0 dBFS at the top.
constexpr uint32_t kLevelHeight = 120;
constexpr uint32_t kBottom = 20;

// Three bytes in the order the PNG RGB rows take them.
struct Rgb {
    uint8_t r, g, b;
};

// Dark blue through purple and orange to pale yellow.
Rgb heat(double t) {
    // The six stops split [0, 1] into five equal spans, and the colour is mixed linearly inside
    // each span.
    static constexpr std::array<Rgb, 6> stops = {
        {{0, 0, 8}, {40, 8, 96}, {140, 24, 140}, {230, 80, 60}, {255, 190, 40}, {255, 255, 210}}};
    // Scales t onto 0..5. The min keeps i + 1 in range at t = 1: 5.0 gives i = 4, f = 1, which is
    // exactly the last stop. At t = 0.5 the scaled value is 2.5, so i = 2 and f = 0.5, and red is
    // 140 + 90 * 0.5 = 185.
    t = std::clamp(t, 0.0, 1.0) * (stops.size() - 1);
    const size_t i = std::min(stops.size() - 2, static_cast<size_t>(t));
    const double f = t - static_cast<double>(i);
    auto mix = [f](uint8_t a, uint8_t b) {
        // The uint8_t operands promote to int, so (b - a) may be negative when a channel falls
        // between stops.
        return static_cast<uint8_t>(std::lround(a + (b - a) * f));
    };
    return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g),
            mix(stops[i].b, stops[i + 1].b)};
}

// Digits, 'k', 's', '-' and 'd', 'B' as 3x5 bitmaps, drawn twice their size.
uint16_t glyph(char c) {
    // Bits 14 down to 0 read row by row, three to a row, so the top-left pixel is bit 14. Any
    // other character gives 0, which draws nothing, but text still advances past it.
    switch (c) {
    case '0': return 0b111'101'101'101'111;
    case '1': return 0b010'110'010'010'111;
    case '2': return 0b111'001'111'100'111;
    case '3': return 0b111'001'111'001'111;
    case '4': return 0b101'101'111'001'001;
    case '5': return 0b111'100'111'001'111;
    case '6': return 0b111'100'111'101'111;
    case '7': return 0b111'001'010'010'010;
    case '8': return 0b111'101'111'101'111;
    case '9': return 0b111'101'111'001'111;
    case 'k': return 0b100'101'110'101'101;
    case 's': return 0b011'100'010'001'110;
    case '-': return 0b000'000'111'000'000;
    case 'd': return 0b001'001'111'101'111;
    case 'B': return 0b110'101'110'101'110;
    case 'H': return 0b101'101'111'101'101;
    case 'z': return 0b000'111'001'010'111;
    default: return 0;
    }
}

// An RGB image held in one buffer: three bytes per pixel and rows top to bottom with no padding,
// so row(y) can go straight to png_write_row.
class Canvas {
  public:
    Canvas(uint32_t width, uint32_t height)
        : width_(width), height_(height), pixels_(3 * size_t{width} * height, 0) {}

    void set(uint32_t x, uint32_t y, Rgb c) {
        // Pixels outside the canvas are dropped. This covers label positions such as y - 5 that
        // wrap to huge unsigned values when y is near 0.
        if (x < width_ && y < height_) {
            uint8_t* p = &pixels_[3 * (size_t{y} * width_ + x)];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }
    void text(uint32_t x, uint32_t y, const std::string& s, Rgb c) {
        for (char ch : s) {
            const uint16_t bits = glyph(ch);
            for (uint32_t row = 0; row < 5; ++row) {
                for (uint32_t col = 0; col < 3; ++col) {
                    // Row 0, column 0 tests bit 14, and row 4, column 2 tests bit 0.
                    if (bits & (1u << (14 - (row * 3 + col)))) {
                        // Each set bit becomes a 2x2 block: d & 1 steps right and d >> 1 steps
                        // down, so a glyph covers 6x10 pixels.
                        for (uint32_t d = 0; d < 4; ++d) {
                            set(x + 2 * col + (d & 1), y + 2 * row + (d >> 1), c);
                        }
                    }
                }
            }
            // Six pixels of glyph plus a two-pixel gap.
            x += 8;
        }
    }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // Points at the 3 * width bytes of row y, which stay valid as long as the canvas does.
    const uint8_t* row(uint32_t y) const { return &pixels_[3 * size_t{y} * width_]; }

  private:
    uint32_t width_, height_;
    std::vector<uint8_t> pixels_;
};

// Rounds to the nearest whole second, so 2.5 becomes "3s"; write uses it only when the tick step
// is a whole second or more.
std::string secondsLabel(double seconds) { return std::to_string(std::lround(seconds)) + "s"; }

// The destructor runs on every way out of writePng, including the throws after a long jump, so the
// libpng structures are released exactly once.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

// Where libpng's output goes. A failed write is kept here and reported through
// png_error, so that no C++ exception unwinds through libpng's C frames.
struct PngSink {
    OutputFile* file;
    std::string error;
};

// libpng calls this for each piece of encoded output, handing back the PngSink that
// png_set_write_fn registered.
void writeData(png_structp png, png_bytep data, png_size_t length) {
    PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    try {
        sink->file->write(data, length);
    } catch (const std::exception& e) {
        sink->error = e.what();
        // png_error does not return; it long-jumps to the setjmp in writePng, which throws
        // sink->error.
        png_error(png, "write failed");
    }
}

// Nothing to flush: the bytes reach their place only at file.commit().
void flushData(png_structp) {}

void writePng(const Canvas& canvas, OutputFile& file) {
    const std::string& path = file.destination();
    PngWriter writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (writer.png == nullptr) {
        throw ToolError(path + ": cannot set up the PNG writer");
    }
    writer.info = png_create_info_struct(writer.png);
    if (writer.info == nullptr) {
        throw ToolError(path + ": cannot set up the PNG writer");
    }
    // The sink lives in this frame for the whole write, because libpng keeps its address until
    // png_write_end.
    PngSink sink{&file, {}};
    // libpng reports faults by a long jump back here; everything with a destructor
    // exists before this point, so the jump skips none.
    if (setjmp(png_jmpbuf(writer.png))) {
        throw ToolError(sink.error.empty() ? path + ": cannot write the PNG picture"
                                           : sink.error);
    }
    png_set_write_fn(writer.png, &sink, writeData, flushData);
    png_set_IHDR(writer.png, writer.info, canvas.width(), canvas.height(), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer.png, writer.info);
    for (uint32_t y = 0; y < canvas.height(); ++y) {
        png_write_row(writer.png, canvas.row(y));
    }
    png_write_end(writer.png, writer.info);
    // Commit follows png_write_end, so any earlier fault throws before anything is committed.
    file.commit();
}

} // namespace

// frames_ and width_ are at least 1, so columnOf never divides by zero and width_ - 1 cannot wrap.
// power_ and the other vectors are sized from width_, which is declared earlier and so set first.
Spectrogram::Spectrogram(uint64_t frames, uint32_t width)
    : frames_(std::max<uint64_t>(frames, 1)), width_(std::max<uint32_t>(width, 1)),
      ring_(kFftSize, 0.0f), power_(width_), spectra_(width_, 0), energy_(width_, 0.0),
      count_(width_, 0), peak_(width_, 0.0f), clamped_(width_, 0) {
    const uint64_t perColumn = frames_ / width_;
    hop_ = static_cast<uint32_t>(std::clamp<uint64_t>(perColumn / 2, kMinHop, kMaxHop));
}

// Maps frames proportionally onto columns. With frames_ = 2400 and width_ = 1200, frame 5 goes to
// column 2. Frames at or past frames_ land in the last column.
uint32_t Spectrogram::columnOf(uint64_t frame) const {
    return static_cast<uint32_t>(std::min<uint64_t>(width_ - 1, frame * width_ / frames_));
}

// Per frame, this adds to the column's level statistics, then feeds the mono mix to the ring and
// runs an analysis every hop_ frames.
void Spectrogram::add(const float* stereo, uint32_t frames, float clampScale) {
    for (uint32_t i = 0; i < frames; ++i) {
        const float left = stereo[2 * i], right = stereo[2 * i + 1];
        const uint32_t x = columnOf(seen_);
        // Half the sum of both channels' squares, so columnLevel gives the mean square over both
        // channels.
        energy_[x] += 0.5 * (static_cast<double>(left) * left + static_cast<double>(right) * right);
        ++count_[x];
        peak_[x] = std::max({peak_[x], std::fabs(left), std::fabs(right)});
        for (float s : {left, right}) {
            // Each channel is tested on its own, so one frame can add 2 to the count.
            const int16_t pcm = FloatToPcm(s, clampScale);
            clamped_[x] += pcm == kPcmClamp || pcm == -kPcmClamp;
        }
        // The ring slot seen_ % kFftSize always holds the sample of frame seen_.
        ring_[seen_ % kFftSize] = 0.5f * (left + right);
        ++seen_;
        // Only whole hops start an analysis, so the frames after the last multiple of hop_ reach
        // no spectrum.
        if (seen_ % hop_ == 0) {
            analyseFrame();
        }
    }
}

// Windows the last kFftSize mono samples and adds their power spectrum to the column under the
// window's centre.
void Spectrogram::analyseFrame() {
    // The last kFftSize samples in time order (zeros before the start).
    std::vector<float> frame(kFftSize);
    for (size_t i = 0; i < kFftSize; ++i) {
        // With seen_ = 1000, i below 3096 gives t < 4096 and a zero. At i = 3096, t - kFftSize =
        // 0, which reads ring_[0], the first sample.
        const uint64_t t = seen_ + i; // seen_ - kFftSize + i, kept unsigned
        frame[i] = t >= kFftSize ? ring_[(t - kFftSize) % kFftSize] : 0.0f;
    }
    // Until half a window has gone by, the centre would lie before frame 0, so the spectrum is
    // credited to column 0.
    const uint64_t centre = seen_ > kFftSize / 2 ? seen_ - kFftSize / 2 : 0;
    const uint32_t x = columnOf(centre);
    const std::vector<double> power = PowerSpectrum(frame.data(), frame.size(), 0, kFftSize);
    std::vector<double>& sum = power_[x];
    // A column's sum is allocated only when its first spectrum arrives, so columns no spectrum
    // reaches cost no spectrum memory.
    if (sum.empty()) {
        sum.assign(power.size(), 0.0);
    }
    for (size_t k = 0; k < power.size(); ++k) {
        sum[k] += power[k];
    }
    // The count that columnBands divides by to turn the sum into a mean.
    ++spectra_[x];
}

// Each band takes the largest summed FFT bin among those it overlaps, divided by the full-scale
// norm times the number of spectra summed. Columns with no spectrum give kFloorDb for every band.
std::vector<double> Spectrogram::columnBands(uint32_t x, uint32_t bins) const {
    std::vector<double> bands(bins, kFloorDb);
    if (x >= width_ || spectra_[x] == 0) {
        return bands;
    }
    // A full-scale sine through the Hann window peaks at (N/4)^2.
    const double norm = std::pow(kFftSize / 4.0, 2.0) * spectra_[x];
    const double binHz = static_cast<double>(kSampleRate) / kFftSize;
    for (uint32_t b = 0; b < bins; ++b) {
        // Band edges are spaced geometrically from 20 Hz to 20 kHz. With 360 bands, each band's
        // edges differ by a factor of 1000^(1/360), about 1.0194.
        const double lo = kLowHz * std::pow(kHighHz / kLowHz, static_cast<double>(b) / bins);
        const double hi = kLowHz * std::pow(kHighHz / kLowHz, static_cast<double>(b + 1) / bins);
        // When both edges fall inside one FFT bin, last equals first, so narrow low bands still
        // read one bin. Several adjacent low bands can therefore show the same value.
        const size_t first = static_cast<size_t>(std::floor(lo / binHz));
        const size_t last = std::max(first, static_cast<size_t>(std::ceil(hi / binHz)) - 1);
        double peak = 0.0;
        // The size test leaves bands above the top bin at kFloorDb.
        for (size_t k = first; k <= last && k < power_[x].size(); ++k) {
            peak = std::max(peak, power_[x][k]);
        }
        // Adding 1e-30 keeps log10 finite for an all-zero column; the max then clamps the result
        // to the colour scale's floor.
        bands[b] = std::max(kFloorDb, 10.0 * std::log10(peak / norm + 1e-30));
    }
    return bands;
}

// The RMS level in dB, from 10 log10 of the mean square; -HUGE_VAL when the column holds no
// frames.
double Spectrogram::columnLevel(uint32_t x) const {
    if (x >= width_ || count_[x] == 0) {
        return -HUGE_VAL;
    }
    return 10.0 * std::log10(energy_[x] / static_cast<double>(count_[x]) + 1e-30);
}

// The OutputFile is opened before drawing, and write(OutputFile&) commits it.
void Spectrogram::write(const std::string& path) const {
    OutputFile file(path);
    write(file);
}

void Spectrogram::write(OutputFile& file) const {
    // 8 + 360 + 10 + 120 + 20 = 518 rows. With the default 1200 columns, the width is 40 + 1200 +
    // 24 = 1264.
    const uint32_t height = kTop + kSpectrumHeight + kGap + kLevelHeight + kBottom;
    Canvas canvas(kLeft + width_ + kRight, height);
    const Rgb grid{90, 90, 110}, label{200, 200, 210}, frame{60, 60, 70};
    // Fills the background first; the panels, labels and frames draw over it.
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < canvas.width(); ++x) {
            canvas.set(x, y, {16, 16, 22});
        }
    }

    // Spectrogram, one row per band, 20 kHz at the top.
    for (uint32_t x = 0; x < width_; ++x) {
        const std::vector<double> bands = columnBands(x, kSpectrumHeight);
        for (uint32_t b = 0; b < kSpectrumHeight; ++b) {
            // Band 0 (20 Hz) goes to the bottom row, kTop + 359 = 367, and band 359 to row kTop =
            // 8. Colour t is (dB + 100) / 100, so -100 dB maps to 0 and 0 dB to 1.
            canvas.set(kLeft + x, kTop + kSpectrumHeight - 1 - b,
                       heat((bands[b] - kFloorDb) / -kFloorDb));
        }
    }
    // Uses the same log scale as the bands. 1 kHz gives t = log 50 / log 1000 ≈ 0.566, times 359
    // is 203, so row 8 + 359 - 203 = 164.
    auto rowOfHz = [](double hz) {
        const double t = std::log(hz / kLowHz) / std::log(kHighHz / kLowHz);
        return kTop + kSpectrumHeight - 1 - static_cast<uint32_t>(std::lround(t * (kSpectrumHeight - 1)));
    };
    for (const auto& [hz, text] : {std::pair{100.0, "100"}, std::pair{1000.0, "1k"},
                                   std::pair{10000.0, "10k"}}) {
        const uint32_t y = rowOfHz(hz);
        for (uint32_t x = 0; x < width_; x += 4) {
            canvas.set(kLeft + x, y, grid);
        }
        // y - 5 centres the ten-pixel-tall label on the grid line.
        canvas.text(4, y - 5, text, label);
    }
    canvas.text(4, kTop, "Hz", label);

    // Level panel: RMS filled, peak as a line, clamped samples as red marks.
    const uint32_t levelTop = kTop + kSpectrumHeight + kGap;
    // Rows run from -60 dB at levelTop + 119 up to 0 dB at levelTop. -12 dB gives t = 0.8, times
    // 119 is 95, so row levelTop + 24.
    auto rowOfDb = [&](double db) {
        const double t = std::clamp((db - kLevelFloorDb) / -kLevelFloorDb, 0.0, 1.0);
        return levelTop + kLevelHeight - 1 - static_cast<uint32_t>(std::lround(t * (kLevelHeight - 1)));
    };
    for (uint32_t y = levelTop; y < levelTop + kLevelHeight; ++y) {
        for (uint32_t x = 0; x < width_; ++x) {
            canvas.set(kLeft + x, y, {24, 24, 32});
        }
    }
    for (int db : {-12, -24, -48}) {
        const uint32_t y = rowOfDb(db);
        for (uint32_t x = 0; x < width_; x += 4) {
            canvas.set(kLeft + x, y, grid);
        }
        canvas.text(4, y - 5, std::to_string(db), label);
    }
    canvas.text(4, levelTop, "dB", label);
    for (uint32_t x = 0; x < width_; ++x) {
        const double rms = columnLevel(x);
        // The RMS fills from its row down to the panel's bottom; silent and sub-floor columns are
        // left empty.
        if (std::isfinite(rms) && rms > kLevelFloorDb) {
            for (uint32_t y = rowOfDb(rms); y < levelTop + kLevelHeight; ++y) {
                canvas.set(kLeft + x, y, {60, 170, 110});
            }
        }
        // Peak is an amplitude, so it takes 20 log10; 1e-30 keeps a zero peak finite and far below
        // the floor.
        const double peak = 20.0 * std::log10(static_cast<double>(peak_[x]) + 1e-30);
        if (peak > kLevelFloorDb) {
            canvas.set(kLeft + x, rowOfDb(peak), {230, 230, 150});
        }
        if (clamped_[x] > 0) {
            // The top six rows of the panel turn red over any column that holds a clamped sample.
            for (uint32_t y = levelTop; y < levelTop + 6; ++y) {
                canvas.set(kLeft + x, y, {255, 40, 40});
            }
        }
    }

    // Frames and time ticks.
    for (uint32_t x = kLeft - 1; x <= kLeft + width_; ++x) {
        for (uint32_t y : {kTop - 1, kTop + kSpectrumHeight, levelTop - 1, levelTop + kLevelHeight}) {
            canvas.set(x, y, frame);
        }
    }
    // Picks the first step from the list that gives at most 12 intervals. For 150 s, 10 gives 15
    // intervals and 15 gives 10, so the step is 15 s. Past 7200 s the step stays 600 and the count
    // exceeds 12.
    const double seconds = static_cast<double>(frames_) / kSampleRate;
    double step = 1.0;
    for (double s : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0}) {
        step = s;
        if (seconds / s <= 12.0) {
            break;
        }
    }
    // The 1e-9 slack keeps rounding in the repeated t += step from dropping a tick that lands
    // exactly on the end.
    for (double t = 0.0; t <= seconds + 1e-9; t += step) {
        // t = 0 lands on the first column and t = seconds on the last.
        const uint32_t x = kLeft + static_cast<uint32_t>(std::lround(t / seconds * (width_ - 1)));
        for (uint32_t y = levelTop + kLevelHeight; y < levelTop + kLevelHeight + 4; ++y) {
            canvas.set(x, y, label);
        }
        // Fractional steps draw ticks without labels, since secondsLabel shows whole seconds only.
        if (step >= 1.0) {
            canvas.text(x + 2, levelTop + kLevelHeight + 6, secondsLabel(t), label);
        }
    }
    writePng(canvas, file);
}

} // namespace minnow::tool
