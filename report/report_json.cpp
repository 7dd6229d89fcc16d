/*
 * Builds the report's JSON text by hand with fmt, one field per line. Strings go through Quoted,
 * lists through small helpers that join items with commas, and each file becomes one object from
 * FileData inside the files array. The generator mark is written as the first member so that
 * IsOurReportFile finds it near the start.
 */
#include "report/report_json.h"

#include <fmt/format.h>

namespace frambit {
namespace {

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          quoted += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

std::string Texts(const std::vector<std::string>& texts) {
  std::string list = "[";
  // The separator is added before every item but the first, so an empty list renders as [].
  for (std::size_t i = 0; i < texts.size(); ++i) list += (i ? ", " : "") + Quoted(texts[i]);
  return list + "]";
}

std::string Ranges(const std::vector<ByteRange>& ranges) {
  std::string list = "[";
  // Doubled braces are literal braces in fmt; one range renders as {"offset": 512, "length":
  // 4096}.
  for (std::size_t i = 0; i < ranges.size(); ++i)
    list += fmt::format("{}{{\"offset\": {}, \"length\": {}}}", i ? ", " : "", ranges[i].offsetBytes,
                        ranges[i].lengthBytes);
  return list + "]";
}

std::string Picture(const ReportPicture& picture) {
  return fmt::format("{{\"path\": {}, \"width\": {}, \"height\": {}}}", Quoted(picture.path), picture.width,
                     picture.height);
}

std::string Pictures(const std::vector<ReportPicture>& pictures) {
  std::string list = "[";
  for (std::size_t i = 0; i < pictures.size(); ++i) list += (i ? ", " : "") + Picture(pictures[i]);
  return list + "]";
}

const char* Boolean(bool value) { return value ? "true" : "false"; }

std::string FileData(const ReportedFile& file) {
  const MediaFacts& facts = file.facts;
  std::string data = "    {\n";
  data += fmt::format("      \"name\": {},\n      \"path\": {},\n      \"bytes\": {},\n", Quoted(file.name),
                      Quoted(file.path), file.bytes);
  data += fmt::format("      \"pieces\": {},\n      \"examined\": {},\n", Ranges(file.pieces), Boolean(file.examined));
  data += fmt::format("      \"opens\": {},\n      \"durationSeconds\": {},\n      \"frames\": {},\n",
                      Boolean(facts.opened), facts.durationSeconds, facts.videoFrames);
  data += fmt::format("      \"width\": {},\n      \"height\": {},\n      \"videoCodec\": {},\n", facts.width,
                      facts.height, Quoted(facts.videoCodec));
  data += fmt::format("      \"sound\": {},\n      \"soundCodec\": {},\n      \"soundPackets\": {},\n",
                      Boolean(facts.HasSound()), Quoted(facts.soundCodec), facts.soundPackets);
  // playsCleanly comes from PlaysCleanly, so an unexamined file is false even if its facts say
  // otherwise.
  data += fmt::format("      \"framesDecoded\": {},\n      \"playsCleanly\": {},\n      \"verified\": {},\n",
                      facts.framesDecoded, Boolean(file.PlaysCleanly()), Boolean(facts.verified));
  // The last member has no trailing comma, keeping the object valid JSON.
  data += fmt::format("      \"problem\": {},\n      \"pictures\": {}\n    }}", Quoted(facts.problem),
                      Pictures(file.pictures));
  return data;
}

}  // namespace

std::string RenderReportData(const ScanSummary& summary, const ReportRequest& request, const RecoveryReport& report) {
  std::string data = "{\n  " + std::string(kDataMark) + ",\n";
  data += fmt::format("  \"writtenAt\": {},\n  \"command\": {},\n  \"target\": {},\n  \"samples\": {},\n",
                      Quoted(report.writtenAt), Quoted(request.command), Quoted(request.target),
                      Texts(request.samples));
  data += fmt::format("  \"bytesScanned\": {},\n  \"chunkHeaders\": {},\n  \"unreadableBytes\": {},\n",
                      summary.bytesScanned, summary.hitCount, summary.unreadableBytes);
  data += fmt::format("  \"unreadableRanges\": {},\n", Ranges(summary.unreadableRanges));
  data += fmt::format("  \"sessionStopped\": {},\n  \"scanSeconds\": {},\n  \"outputSeconds\": {},\n",
                      Boolean(summary.stopped), summary.scanSeconds, summary.outputSeconds);
  data += fmt::format("  \"reportSeconds\": {},\n  \"reportStopped\": {},\n  \"verified\": {},\n", report.seconds,
                      Boolean(report.stopped), Boolean(report.verified));
  // The placeholder path is set only when the placeholder was written; otherwise the member is
  // null.
  data += "  \"placeholder\": " + (report.placeholder.path.empty() ? "null" : Picture(report.placeholder)) + ",\n";
  data += "  \"files\": [";
  // Files are separated by a comma and a newline; the first is preceded only by a newline.
  for (std::size_t i = 0; i < report.files.size(); ++i) data += (i ? ",\n" : "\n") + FileData(report.files[i]);
  // The closing differs so that an empty list stays [] on one line.
  data += report.files.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return data;
}

}  // namespace frambit
