/*
 * Measures and cuts UTF-8 text in terminal columns. It decodes one code point at a time and counts
 * two columns for wide characters and one for everything else, including bytes that begin no valid
 * sequence.
 */
#include "cli/text_width.h"

namespace frambit::cli {

char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  // The lead byte gives the sequence length: below 0xC0 (ASCII or a stray continuation byte) it is
  // 1, below 0xE0 it is 2, below 0xF0 it is 3, and otherwise 4.
  length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (at + length > text.size()) length = 1;
  if (length == 1) return lead;
  // 0x7F >> length keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4.
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      length = 1;
      return lead;
    }
    code = (code << 6) | (byte(i) & 0x3F);
  }
  return code;
}

bool IsWide(char32_t code) {
  return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0x303E) ||
         (code >= 0x3041 && code <= 0xA4CF) || (code >= 0xAC00 && code <= 0xD7A3) ||
         (code >= 0xF900 && code <= 0xFAFF) || (code >= 0xFE30 && code <= 0xFE4F) ||
         (code >= 0xFF00 && code <= 0xFF60) || (code >= 0xFFE0 && code <= 0xFFE6) ||
         (code >= 0x20000 && code <= 0x3FFFD);
}

int DisplayColumns(std::string_view text) {
  int columns = 0;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) columns += IsWide(DecodeUtf8(text, at, length)) ? 2 : 1;
  return columns;
}

std::string CutToColumns(std::string_view text, int columns) {
  int used = 0;
  std::size_t at = 0;
  for (std::size_t length = 0; at < text.size(); at += length) {
    used += IsWide(DecodeUtf8(text, at, length)) ? 2 : 1;
    // The character that crosses the limit is left out, because at stops before it. With 3
    // columns, "中中" keeps only the first character.
    if (used > columns) break;
  }
  return std::string(text.substr(0, at));
}

}  // namespace frambit::cli
