#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/little_endian.h"

namespace frambit::test {

// A RIFF chunk: its four-character id, its size and its data (no pad byte).
inline std::vector<std::byte> RiffChunk(const std::string& id, const std::vector<std::byte>& data) {
  std::vector<std::byte> bytes;
  for (char c : id) bytes.push_back(std::byte{static_cast<std::uint8_t>(c)});
  AppendLittleEndian<4>(bytes, data.size());
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// A LIST of the type holding the parts one after another.
inline std::vector<std::byte> RiffList(const std::string& type, const std::vector<std::vector<std::byte>>& contents) {
  std::vector<std::byte> data;
  for (char c : type) data.push_back(std::byte{static_cast<std::uint8_t>(c)});
  for (const auto& part : contents) data.insert(data.end(), part.begin(), part.end());
  return RiffChunk("LIST", data);
}

// What a sample's header is: RIFF AVI, LIST hdrl holding hdrl, LIST movi,
// with the hdrl list's size taken from its contents unless told.
inline std::vector<std::byte> AviHeaderBytes(const std::vector<std::byte>& hdrl,
                                             std::optional<std::uint32_t> hdrlSize = std::nullopt) {
  const auto text = [](std::vector<std::byte>& bytes, const char* chars) {
    for (; *chars != '\0'; ++chars) bytes.push_back(std::byte{static_cast<std::uint8_t>(*chars)});
  };
  std::vector<std::byte> avi;
  text(avi, "RIFF");
  AppendLittleEndian<4>(avi, 4 + 12 + hdrl.size() + 12);
  text(avi, "AVI LIST");
  AppendLittleEndian<4>(avi, hdrlSize.value_or(static_cast<std::uint32_t>(4 + hdrl.size())));
  text(avi, "hdrl");
  avi.insert(avi.end(), hdrl.begin(), hdrl.end());
  text(avi, "LIST");
  AppendLittleEndian<4>(avi, 4);
  text(avi, "movi");
  return avi;
}

}  // namespace frambit::test
