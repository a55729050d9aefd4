#pragma once

#include <cstdio>
#include <string_view>

namespace pelicoro::cli {

// Whether the stream is an interactive terminal (a Windows console), where a progress bar
// can be drawn over itself.
bool IsTerminal(std::FILE* stream);

// Writes UTF-8 text and flushes it. A Windows console is given the text as UTF-16, so the
// Chinese texts show whatever its code page; a file or pipe gets the UTF-8 bytes, as on
// Linux.
void WriteText(std::FILE* stream, std::string_view text);

}  // namespace pelicoro::cli
