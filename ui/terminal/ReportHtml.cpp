/*
 * Builds the whole page as one string from figures that are already computed; the words follow the
 * language catalog loaded at the time of the call. reportHtml joins the header and the sections in
 * order. A section turns its part of the figures into two parallel lists, bars for the chart and
 * cells for the table, and wraps both in one figure, or shows a sentence when there is no data.
 * Plain text is escaped in the lowest helpers, so sections hand down raw labels and must not
 * escape them first.
 */
#include "ui/terminal/ReportHtml.h"

#include "platform/Language.h"
#include "platform/Text.h"
#include "platform/TranslatedText.h"
#include "station/RunFailure.h"

#include <algorithm>
#include <vector>

namespace {

// The chart's geometry, in SVG user units (CSS pixels): a column of labels, the bars, and
// room for each bar's figure after it.
constexpr int kChartWidth = 680;
constexpr int kLabelWidth = 200;
// Even the longest bar leaves this much for its figure, which starts 6 units after the bar's end.
constexpr int kFigureWidth = 150;
constexpr int kRowHeight = 22;
// The 8 units by which a bar is lower than its row are the gap to the next row.
constexpr int kBarHeight = 14;

// The class names are shared with the code below: a, b and bad are the colours handed to barChart,
// n marks numeric cells, head the header's list and none the sentence shown for missing data.
// Keeping a figure unbroken holds a chart and its table together on one printed page.
const char kStyle[] =
    "body{font-family:sans-serif;color:#222;margin:2em;max-width:48em}"
    "h1{font-size:1.5em;margin-bottom:.2em}h2{font-size:1.15em;margin-top:1.6em}"
    "dl.head{display:grid;grid-template-columns:max-content auto;gap:.2em 1em}dl.head dt{font-weight:bold}"
    "dl.head dd{margin:0}"
    "figure{margin:1em 0;break-inside:avoid;page-break-inside:avoid}"
    "table{border-collapse:collapse;margin-top:.4em;font-size:.9em}"
    "th,td{border:1px solid #bbb;padding:.15em .6em;text-align:left}td.n{text-align:right}"
    "svg text{font-size:12px;fill:#222}rect.a{fill:#2f6fb0}rect.b{fill:#e39a2d}rect.bad{fill:#c0392b}"
    "p.none{font-style:italic}"
    "@page{size:A4;margin:15mm}"
    "@media print{body{margin:0;max-width:none}h2{break-after:avoid;page-break-after:avoid}}";

// One row of a chart: its label, one or two bars (the second a second series) and the
// figure shown after them.
struct Bar {
    std::string label;
    // In the order of the chart's `barClasses`; a value beyond the last class is not drawn, though
    // it still counts for the scale.
    std::vector<double> values;
    std::string shown;
};

std::string number(int64_t n) { return std::to_string(n); }

std::string percent(const YieldCount& y)
{
    // No runs means no yield, which is not the same as 0 %, and the division below would have a
    // zero divisor. With 47 of 50 confirmed the text is "94.0 %".
    if (y.runs == 0) return "-";
    return vlx::formatNarrow("%.1f %%", 100.0 * static_cast<double>(y.confirmed) / static_cast<double>(y.runs));
}

double yieldOf(const YieldCount& y)
{
    // A bar needs some number, so a day without runs counts as 0 here while percent() shows "-"
    // beside it.
    return y.runs == 0 ? 0.0 : 100.0 * static_cast<double>(y.confirmed) / static_cast<double>(y.runs);
}

std::string seconds(int64_t ms) { return vlx::formatNarrow("%.1f s", static_cast<double>(ms) / 1000.0); }

// Horizontal bars scaled to `top` (the largest value when 0), with `barClasses` naming the
// series' colours.
std::string barChart(const std::string& title, const std::vector<Bar>& bars, double top,
                     const std::vector<const char*>& barClasses)
{
    // `top` is a minimum for the scale, not a limit. Yield charts pass 100, so a yield of 50 fills
    // half the width whatever the other rows hold; charts of counts and times pass 0 and scale to
    // their largest value.
    for (const Bar& b : bars)
        for (double v : b.values) top = std::max(top, v);
    const int series = static_cast<int>(barClasses.size());
    // Each further series adds its bar and a gap of 2: one series gives rows of 22 units, two give
    // 22 + 16 = 38.
    const int rowHeight = kRowHeight + (series - 1) * (kBarHeight + 2);
    // The extra 4 units are a margin of 2 above the first row, where `y` starts, and 2 below the
    // last.
    const int height = static_cast<int>(bars.size()) * rowHeight + 4;
    // 680 - 200 - 150 leaves 330 units for a bar at full scale.
    const int span = kChartWidth - kLabelWidth - kFigureWidth;
    std::string svg = vlx::formatNarrow("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                                        "viewBox=\"0 0 %d %d\" role=\"img\" aria-label=\"%s\">",
                                        kChartWidth, height, kChartWidth, height, htmlEscaped(title).c_str());
    int y = 2;
    for (const Bar& b : bars) {
        // Anchored at its end, the label finishes 6 units left of the bars however long it is. The
        // y of SVG text is its baseline, hence the place near the bottom of the first bar.
        svg += vlx::formatNarrow("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>", kLabelWidth - 6,
                                 y + kBarHeight - 2, htmlEscaped(b.label).c_str());
        int end = kLabelWidth;
        for (size_t i = 0; i < b.values.size() && i < barClasses.size(); ++i) {
            // Rounded to the nearest unit: 40 on a scale of 100 gives 132.5 and so 132. `top` is
            // still 0 when all values are 0, and the test avoids dividing by it.
            const int width = top > 0 ? static_cast<int>(b.values[i] / top * span + 0.5) : 0;
            // A width of 0 is drawn as 1, so that an empty row still shows where its bar begins.
            svg += vlx::formatNarrow("<rect class=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"/>",
                                     barClasses[i], kLabelWidth, y + static_cast<int>(i) * (kBarHeight + 2),
                                     std::max(width, 1), kBarHeight);
            // Follows the longest bar of the row, so the figure clears both when there are two
            // series. A width of 132 ends at 332 and puts the text at 338.
            end = std::max(end, kLabelWidth + width);
        }
        svg += vlx::formatNarrow("<text x=\"%d\" y=\"%d\">%s</text>", end + 6, y + kBarHeight - 2,
                                 htmlEscaped(b.shown).c_str());
        y += rowHeight;
    }
    return svg + "</svg>";
}

// A table: its head and its rows, every cell escaped; cells of `numeric` columns align right.
std::string table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows,
                  const std::vector<bool>& numeric)
{
    std::string html = "<table><thead><tr>";
    for (const auto& h : head) html += "<th>" + htmlEscaped(h) + "</th>";
    html += "</tr></thead><tbody>";
    for (const auto& row : rows) {
        html += "<tr>";
        // `numeric` may be shorter than the row; the columns past its end align left.
        for (size_t i = 0; i < row.size(); ++i)
            html += (i < numeric.size() && numeric[i] ? "<td class=\"n\">" : "<td>") + htmlEscaped(row[i]) + "</td>";
        html += "</tr>";
    }
    return html + "</tbody></table>";
}

// `body` goes in as it is and must already be markup; only the title is escaped.
std::string section(const std::string& title, const std::string& body)
{
    return "<section><h2>" + htmlEscaped(title) + "</h2>" + body + "</section>";
}

// Both arguments are finished markup, from barChart and table, and escaping them here would show
// their tags as text.
std::string figure(const std::string& chart, const std::string& figures)
{
    return "<figure>" + chart + figures + "</figure>";
}

std::string none(const std::string& what) { return "<p class=\"none\">" + htmlEscaped(what) + "</p>"; }

// Returns the table and, as a second result, appends one bar per row to `bars`, so chart and table
// agree in order and in their percentages.
std::string yieldTable(const std::string& first, const std::vector<std::pair<std::string, YieldCount>>& rows,
                       std::vector<Bar>& bars)
{
    std::vector<std::vector<std::string>> cells;
    for (const auto& [label, y] : rows) {
        bars.push_back({label, {yieldOf(y)}, percent(y)});
        cells.push_back({label, number(y.runs), number(y.confirmed), percent(y)});
    }
    return table({first, vlx::Translate("runs"), vlx::Translate("confirmed"), vlx::Translate("yield")}, cells,
                 {false, true, true, true});
}

std::string yieldSections(const ReportFigures& f)
{
    std::vector<std::pair<std::string, YieldCount>> days, hosts;
    // Days and stations are brought into the same shape, a label with its yield, so that one
    // function can serve both.
    for (const auto& d : f.days) days.emplace_back(d.day, d.yield);
    for (const auto& h : f.hosts) hosts.emplace_back(h.host, h.yield);
    std::vector<Bar> dayBars, hostBars;
    // The tables are made in statements of their own because making them fills the bars. Inside
    // the expression below, barChart could be evaluated first and would draw an empty chart.
    const std::string dayTable = yieldTable(vlx::Translate("day"), days, dayBars);
    const std::string hostTable = yieldTable(vlx::Translate("station"), hosts, hostBars);
    const std::string perDay = vlx::Translate("Yield per day");
    const std::string perHost = vlx::Translate("Yield per station");
    const std::string noRuns = vlx::Translate("No unit ran in this period.");
    // The fixed scale of 100 makes the bars of both charts comparable with each other and from one
    // report to the next.
    return section(perDay, days.empty() ? none(noRuns) : figure(barChart(perDay, dayBars, 100, {"a"}), dayTable)) +
           section(perHost,
                   hosts.empty() ? none(noRuns) : figure(barChart(perHost, hostBars, 100, {"a"}), hostTable));
}

std::string hourSection(const ReportFigures& f)
{
    const std::string title = vlx::Translate("Units per hour of the day (UTC)");
    if (f.hours.empty()) return section(title, none(vlx::Translate("No unit ran in this period.")));
    std::vector<Bar> bars;
    std::vector<std::vector<std::string>> rows;
    for (const auto& h : f.hours) {
        // The end is the next hour and does not wrap: hour 23 reads "23:00-24:00".
        const std::string label = vlx::formatNarrow("%02d:00-%02d:00", h.hour, h.hour + 1);
        bars.push_back({label, {static_cast<double>(h.runs)}, number(h.runs)});
        rows.push_back({label, number(h.runs)});
    }
    return section(title, figure(barChart(title, bars, 0, {"a"}),
                                 table({vlx::Translate("hour"), vlx::Translate("runs")}, rows, {false, true})));
}

std::string timeSection(const ReportFigures& f)
{
    const std::string title = vlx::Translate("Time per run: median and 90th percentile per day");
    if (f.days.empty()) return section(title, none(vlx::Translate("No unit ran in this period.")));
    std::vector<Bar> bars;
    std::vector<std::vector<std::string>> rows;
    for (const auto& d : f.days) {
        // The order of the values matters: the median takes colour "a" and the 90th percentile "b"
        // in the chart below. Times of 1500 and 4200 ms are shown as "1.5 s / 4.2 s".
        bars.push_back({d.day, {static_cast<double>(d.medianMs), static_cast<double>(d.p90Ms)}, seconds(d.medianMs) + " / " + seconds(d.p90Ms)});
        rows.push_back({d.day, number(d.yield.runs), seconds(d.medianMs), seconds(d.p90Ms)});
    }
    // Both series share one scale, set by the largest value of either, so the two bars of a day
    // can be compared directly.
    return section(title, figure(barChart(title, bars, 0, {"a", "b"}),
                                 table({vlx::Translate("day"), vlx::Translate("runs"), vlx::Translate("median"),
                                        vlx::Translate("90th percentile")},
                                       rows, {false, true, true, true})));
}

std::string reasonSection(const ReportFigures& f)
{
    const std::string title = vlx::Translate("Failures by reason");
    if (f.reasons.empty()) return section(title, none(vlx::Translate("No run failed in this period.")));
    std::vector<Bar> bars;
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : f.reasons) {
        // The chart is labelled with the recorded reason itself; the table sets the operator's
        // wording beside it, so the two can be matched.
        bars.push_back({r.reason, {static_cast<double>(r.runs)}, number(r.runs)});
        rows.push_back({r.reason, runReasonText(r.reason), number(r.runs)});
    }
    return section(title, figure(barChart(title, bars, 0, {"bad"}),
                                 table({vlx::Translate("reason"), vlx::Translate("what the operator reads"),
                                        vlx::Translate("runs")},
                                       rows, {false, false, true})));
}

std::string releaseSection(const ReportFigures& f)
{
    const std::string title = vlx::Translate("Rollout of each release");
    if (f.releases.empty()) return section(title, none(vlx::Translate("No releases in this period.")));
    std::vector<Bar> bars;
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : f.releases) {
        // The day is part of the label because a row stands for a release on a day; the number
        // alone would not tell apart two rows of the same release.
        const std::string label = vlx::TranslateFormat("release %s", number(r.release)) + ", " + r.day;
        // The bar's length follows the runs alone. The number of stations appears only in the text
        // after it and in the table.
        bars.push_back({label, {static_cast<double>(r.runs)},
                        vlx::TranslateFormat("stations %s, runs %s", number(r.stations), number(r.runs))});
        rows.push_back({number(r.release), r.day, number(r.stations), number(r.runs)});
    }
    return section(title, figure(barChart(title, bars, 0, {"b"}),
                                 table({vlx::Translate("release"), vlx::Translate("day"), vlx::Translate("stations"),
                                        vlx::Translate("runs")},
                                       rows, {true, false, true, true})));
}

std::string header(const ReportFigures& f, const ReportSource& s)
{
    // An open end is shown as "now", since an empty `until` sets no upper limit.
    const std::string until = s.period.until.empty() ? vlx::Translate("now") : s.period.until;
    // Escapes both parts, so the path or server name and the filters can be passed in as they are.
    const auto item = [](const std::string& term, const std::string& value) {
        return "<dt>" + htmlEscaped(term) + "</dt><dd>" + htmlEscaped(value) + "</dd>";
    };
    return "<header><h1>" + htmlEscaped(vlx::Translate("Production report")) + "</h1><dl class=\"head\">" +
           item(vlx::Translate("Period"), s.period.since + " - " + until) + item(vlx::Translate("Source"), s.source) +
           item(vlx::Translate("Filters"), s.filters.empty() ? vlx::Translate("none") : s.filters) +
           item(vlx::Translate("Units run"), number(f.total.runs)) +
           item(vlx::Translate("Confirmed"), number(f.total.confirmed)) +
           item(vlx::Translate("Yield"), percent(f.total)) + "</dl></header>";
}

} // namespace

// Works through the text once, byte by byte, so the ampersands it adds are not escaped again:
// a<b&c becomes a&lt;b&amp;c. Other bytes pass unchanged, which keeps UTF-8 sequences whole.
// Calling it twice on the same text would show the references themselves on the page.
std::string htmlEscaped(const std::string& text)
{
    std::string out;
    // A lower bound only: each replaced character makes the result longer.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string reportHtml(const ReportFigures& figures, const ReportSource& source)
{
    // With no language of its own in use the page is marked Japanese, in line with the catalog
    // that the report command loads in that case.
    const std::string language = vlx::CurrentLanguage().empty() ? "ja" : vlx::CurrentLanguage();
    // kStyle goes in unescaped because it is constant CSS: HTML does not decode references inside
    // a style element, so escaping would break any rule that held such a character.
    return "<!DOCTYPE html>\n<html lang=\"" + htmlEscaped(language) + "\"><head><meta charset=\"utf-8\"><title>" +
           htmlEscaped(vlx::Translate("Production report")) + "</title><style>" + kStyle + "</style></head><body>" +
           header(figures, source) + yieldSections(figures) + hourSection(figures) + timeSection(figures) +
           reasonSection(figures) + releaseSection(figures) + "</body></html>\n";
}
