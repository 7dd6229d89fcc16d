#pragma once

// How much room UTF-8 text takes on a terminal, where a Chinese character
// is two columns wide.

#include <cstddef>
#include <string>
#include <string_view>

namespace frambit::cli {

// The code point whose UTF-8 sequence begins at text[at], and in length the
// sequence's length in bytes. A byte that begins no complete sequence counts
// as a code point of its own, one byte long.
char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length);

// True for the characters a terminal shows two columns wide: Chinese,
// Japanese and Korean characters and the full-width forms.
bool IsWide(char32_t code);

int DisplayColumns(std::string_view text);

// The longest beginning of the text that takes at most that many columns,
// never cutting a character in two.
std::string CutToColumns(std::string_view text, int columns);

}  // namespace frambit::cli
