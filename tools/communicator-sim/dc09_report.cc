/*
 * Turns DC-09 exchanges and run results into text, in one of two forms: aligned lines for people,
 * or key=value records for scripts when `machine` is set. The helpers hold the rules the two forms
 * share. Fixed rounds numbers. Quoted escapes a record's value inside double quotes. Shown escapes
 * a frame for a person but keeps its quotes. Figures gives latency with 3 decimals for machines
 * and 2 for people.
 */
#include "communicator-sim/dc09_report.h"

#include <cstdio>

#include "frames/bytes.h"

namespace gateway {

namespace {

std::string Fixed(double value, int decimals) {
  char text[64];
  // %.*f takes the count of decimals as an argument, so 1.2345 with 2 decimals gives "1.23".
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Quoted(const std::string& bytes) { return "\"" + EscapeForDisplay(bytes) + "\""; }

// A frame for people: its quotes as they are (a body is full of them), other bytes as in
// EscapeForDisplay.
std::string Shown(const std::string& bytes) {
  std::string shown;
  for (const char c : bytes) {
    // Each byte goes through EscapeForDisplay alone, and only a quote skips it. Quoted, by
    // contrast, escapes quotes too, since a record's value sits inside them.
    shown += c == '"' ? std::string(1, c) : EscapeForDisplay(std::string_view(&c, 1));
  }
  return shown;
}

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Figures(const LatencyFigures& figures, bool machine) {
  if (machine) {
    return "median_ms=" + Fixed(figures.MedianMs(), 3) +
           " p99_ms=" + Fixed(figures.Percentile99Ms(), 3) + " max_ms=" + Fixed(figures.MaxMs(), 3);
  }
  return "median " + Fixed(figures.MedianMs(), 2) + " ms, 99th percentile " +
         Fixed(figures.Percentile99Ms(), 2) + " ms, max " + Fixed(figures.MaxMs(), 2) + " ms";
}

}  // namespace

std::string FormatDc09Exchange(const Dc09Exchange& exchange, bool machine) {
  const std::string verdict(Dc09VerdictName(exchange.verdict));
  const std::string expected(Dc09ExpectationName(exchange.expected));
  const bool as_expected = AsExpected(exchange.verdict, exchange.expected);
  std::string detail = exchange.detail;
  // The prefix is added before the branch, so the record's detail and the person's parenthesis
  // both carry it.
  if (exchange.verdict == Dc09Verdict::kBad) detail = "bad reply: " + detail;
  if (machine) {
    std::string record = "message index=" + std::to_string(exchange.index) +
                         " id=" + Quoted(exchange.id) + " verdict=" + verdict +
                         " expected=" + expected + " as_expected=" + (as_expected ? "yes" : "no") +
                         " latency_ms=" + Fixed(exchange.latency_ms, 3) +
                         " sent=" + Quoted(exchange.frame) + " reply=" + Quoted(exchange.reply);
    if (!detail.empty()) record += " detail=" + Quoted(detail);
    return record;
  }
  // The index is right-aligned in 5 columns, the verdict left-aligned in 6 and the latency
  // right-aligned in 9. Index 3, "ack" and 1.23 give "    3  ack         1.23 ms  ".
  char head[64];
  std::snprintf(head, sizeof head, "%5zu  %-6s %9s ms  ", exchange.index, verdict.c_str(),
                Fixed(exchange.latency_ms, 2).c_str());
  std::string text = head + Shown(exchange.frame) + "  ->  " +
                     (exchange.reply.empty() ? "nothing" : Shown(exchange.reply));
  if (!detail.empty()) text += "  (" + detail + ")";
  // Only a mismatch names the expectation, so the lines that went as expected stay short.
  if (!as_expected) text += "  [expected " + expected + "]";
  return text;
}

std::string FormatDc09Summary(const Dc09Result& result, bool machine) {
  const Dc09Statistics& statistics = result.statistics;
  const std::string expected(Dc09ExpectationName(result.expected));
  std::string counts;
  // Every verdict is listed in kAllDc09Verdicts' order, zero counts included. Machines get " ack=2
  // nak=1 ..." and people get "ack 2, nak 1, ...", with the comma only from the second verdict on.
  for (const Dc09Verdict verdict : kAllDc09Verdicts) {
    counts += (machine          ? " "
               : counts.empty() ? ""
                                : ", ") +
              std::string(Dc09VerdictName(verdict)) + (machine ? "=" : " ") +
              std::to_string(statistics.Count(verdict));
  }
  const std::string throughput = Fixed(statistics.Throughput(result.elapsed_seconds), 1);
  // Messages per second over the sending time alone, or 0 when no sending time was recorded, which
  // also avoids dividing by zero. For example, 11 sent in 0.5 s gives 22.0.
  const auto rate = [&](std::size_t count) {
    return Fixed(
        result.sending_seconds > 0 ? static_cast<double>(count) / result.sending_seconds : 0, 1);
  };
  const std::size_t answered = statistics.Answered().Count();
  if (machine) {
    std::string text =
        "summary messages=" + std::to_string(statistics.Total()) + counts +
        " expected=" + expected + " unexpected=" + std::to_string(statistics.Unexpected()) +
        " late=" + std::to_string(statistics.Late()) + " " + Figures(statistics.Answered(), true) +
        " elapsed_s=" + Fixed(result.elapsed_seconds, 3) + " throughput=" + throughput;
    // The sending rates appear only when a sending time was recorded, in both forms.
    if (result.sending_seconds > 0) {
      text += " sending_s=" + Fixed(result.sending_seconds, 3) +
              " sent_per_s=" + rate(statistics.Total()) + " answered_per_s=" + rate(answered);
    }
    if (!result.first_unexpected.empty()) {
      text += " first_unexpected=" + Quoted(result.first_unexpected);
    }
    // Figures per id appear only when messages of more than one id were sent.
    if (statistics.Kinds().size() > 1) {
      for (const Dc09Statistics::Kind& kind : statistics.Kinds()) {
        text += "\nkind id=" + Quoted(kind.id) + " sent=" + std::to_string(kind.sent) +
                " answered=" + std::to_string(kind.answered.Count()) + " " +
                Figures(kind.answered, true);
      }
    }
    return text;
  }
  std::string text = Counted(statistics.Total(), "message", "messages") + ": " + counts + "\n";
  // Total minus unexpected gives the count as expected, e.g. 4 - 2 = 2.
  text += "expected " + expected + ": " +
          std::to_string(statistics.Total() - statistics.Unexpected()) + " as expected, " +
          std::to_string(statistics.Unexpected()) + " not; late replies " +
          std::to_string(statistics.Late()) + "\n";
  if (!result.first_unexpected.empty()) {
    text += "first not as expected: " + result.first_unexpected + "\n";
  }
  // With no answered message, a note replaces the latency figures.
  if (answered == 0) {
    text += "latency: no message was answered\n";
  } else {
    text += "latency of " + std::to_string(answered) +
            " answered: " + Figures(statistics.Answered(), false) + "\n";
  }
  if (statistics.Kinds().size() > 1) {
    for (const Dc09Statistics::Kind& kind : statistics.Kinds()) {
      text += "  " + kind.id + ": " + std::to_string(kind.sent) + " sent, " +
              std::to_string(kind.answered.Count()) + " answered" +
              (kind.answered.Count() > 0 ? ": " + Figures(kind.answered, false) : "") + "\n";
    }
  }
  if (result.sending_seconds > 0) {
    text += "sent " + std::to_string(statistics.Total()) + " in " +
            Fixed(result.sending_seconds, 2) + " s: " + rate(statistics.Total()) +
            " messages/s; answered " + rate(answered) + " messages/s\n";
  }
  text +=
      "throughput " + throughput + " messages/s over " + Fixed(result.elapsed_seconds, 2) + " s";
  return text;
}

}  // namespace gateway
