/*
 * Formats the results as a fixed-width text table on stdout and computes the medians and speed
 * ratios in it. A negative number stands for a missing value all the way through: speed_ratio
 * passes it on, median_ratio leaves it out and the text helpers print it as "-". The header, the
 * rows and the median line rely on the same column widths, so a change to one has to be made in
 * all three.
 */
#include "tools/h264bench/report.h"

#include <algorithm>
#include <cstdio>

namespace h264bench {

namespace {

std::string milliseconds(double seconds)
{
    if (seconds < 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds * 1000);
    return text;
}

std::string ratio_text(double ratio)
{
    if (ratio < 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ratio);
    return text;
}

// Median of the ratios that exist; negative when none does.
double median_ratio(const std::vector<double>& ratios)
{
    std::vector<double> present;
    for (const double ratio : ratios)
        if (ratio >= 0)
            present.push_back(ratio);
    return present.empty() ? -1 : median(present);
}

}  // namespace

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // For an even count the two middle values are averaged: 1, 2, 4, 8 has middle 2 and gives (2 +
    // 4) / 2 = 3.
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double speed_ratio(double theirs, double ours)
{
    // Refusing ours at 0 also keeps the division below from dividing by zero.
    if (theirs < 0 || ours <= 0)
        return -1;
    return theirs / ours;
}

// The name column is at least 6 wide, the length of its heading "stream", and is kept as int
// because printf's * takes one.
Table::Table(size_t name_width, bool with_openh264)
    : m_name_width(static_cast<int>(std::max<size_t>(name_width, 6))), m_with_openh264(with_openh264)
{
}

void Table::header() const
{
    std::printf("%-*s %-12s %6s %9s %9s %9s %9s  %7s %7s %8s  %s\n", m_name_width, "stream", "", "frames", "ours ms",
                "asm ms", "C ms", m_with_openh264 ? "oh264 ms" : "", "vs-asm", "vs-C", m_with_openh264 ? "vs-oh264" : "",
                "bit-exact");
    std::fflush(stdout);
}

void Table::row(const StreamReport& report) const
{
    const DecoderTimes& t = report.times;
    std::printf("%-*s %-12s %6ld %9s %9s %9s %9s  %7s %7s %8s  %s\n", m_name_width, report.name.c_str(),
                report.label.c_str(), report.pictures, milliseconds(t.ours).c_str(), milliseconds(t.lavc_asm).c_str(),
                milliseconds(t.lavc_c).c_str(), m_with_openh264 ? milliseconds(t.openh264).c_str() : "",
                ratio_text(speed_ratio(t.lavc_asm, t.ours)).c_str(), ratio_text(speed_ratio(t.lavc_c, t.ours)).c_str(),
                m_with_openh264 ? ratio_text(speed_ratio(t.openh264, t.ours)).c_str() : "",
                report.exact ? "yes" : "NO");
    for (const std::string& note : report.notes)
        std::printf("    %s\n", note.c_str());
    std::fflush(stdout);
}

void Table::conformance_median(const std::vector<StreamReport>& reports) const
{
    std::vector<double> asm_ratios, c_ratios, openh264_ratios;
    size_t exact = 0;
    for (const StreamReport& report : reports) {
        if (!report.conformance)
            continue;
        // A missing time is pushed as -1 rather than skipped, so the size of asm_ratios is the
        // number of conformance streams.
        asm_ratios.push_back(speed_ratio(report.times.lavc_asm, report.times.ours));
        c_ratios.push_back(speed_ratio(report.times.lavc_c, report.times.ours));
        openh264_ratios.push_back(speed_ratio(report.times.openh264, report.times.ours));
        exact += report.exact ? 1 : 0;
    }
    if (asm_ratios.empty())
        return;
    const std::string title = "conformance median (" + std::to_string(asm_ratios.size()) + " streams)";
    const std::string exact_text = std::to_string(exact) + "/" + std::to_string(asm_ratios.size());
    // The title spans the columns up to the ratios: name, space, 12 for the label, space, 6 for
    // frames, and four times of a space plus 9. With a name width of 6 that is 66.
    std::printf("%-*s  %7s %7s %8s  %s\n", m_name_width + 1 + 12 + 1 + 6 + 4 * 10, title.c_str(),
                ratio_text(median_ratio(asm_ratios)).c_str(), ratio_text(median_ratio(c_ratios)).c_str(),
                m_with_openh264 ? ratio_text(median_ratio(openh264_ratios)).c_str() : "", exact_text.c_str());
    std::fflush(stdout);
}

}  // namespace h264bench
