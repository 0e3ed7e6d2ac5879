#pragma once
// The table h264bench prints: one row per stream as it finishes, then the conformance median.

#include <cstddef>
#include <string>
#include <vector>

namespace h264bench {

// Median CPU seconds of each decoder over the rounds; negative when the decoder did not run.
struct DecoderTimes {
    double ours = -1;
    double lavc_asm = -1;
    double lavc_c = -1;
    double openh264 = -1;
};

struct StreamReport {
    std::string name;
    std::string label;
    bool conformance = false;
    long pictures = 0;
    DecoderTimes times;
    bool exact = false;                 // ours matches FFmpeg picture for picture
    std::vector<std::string> notes;     // mismatches and refusals, printed under the row
};

double median(std::vector<double> values);
// Their time over ours (> 1: ours is faster); negative when either is missing.
double speed_ratio(double theirs, double ours);

class Table {
public:
    Table(size_t name_width, bool with_openh264);
    void header() const;
    void row(const StreamReport& report) const;
    // Median of each ratio over the conformance streams of `reports`; prints nothing without any.
    void conformance_median(const std::vector<StreamReport>& reports) const;

private:
    int m_name_width;
    bool m_with_openh264;
};

}  // namespace h264bench
