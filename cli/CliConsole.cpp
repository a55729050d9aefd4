#include "cli/CliConsole.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pelicoro::cli {

namespace {

// A message text as one block: the CR LF the messages use becomes a plain line break.
std::string PlainText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    return DisplayText(out);
}

}  // namespace

void CliConsole::EndProgressLine() {
    if (progress_line_open_) {
        std::fputc('\n', out_);
        progress_line_open_ = false;
    }
}

void CliConsole::Print(const std::string& text) {
    EndProgressLine();
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void CliConsole::SetInfo(const std::string& text) {
    if (!quiet_)
        Print("[info] " + DisplayText(text));
}

void CliConsole::SetStatus(const std::string& text) {
    // The record passes set the same step text once; repeats would only be noise.
    if (text == status_)
        return;
    status_ = text;
    if (!quiet_)
        Print("[status] " + text);
}

void CliConsole::SetStatusLine(const std::string& text) {
    results_.push_back(text);
    if (text.empty())
        return;
    Print(DisplayText(text));
}

void CliConsole::SetProgressVisible(bool visible) {
    last_plain_decile_ = -1;
    if (!visible)
        EndProgressLine();
}

void CliConsole::SetProgressValue(float percent) {
    if (quiet_)
        return;
    const float clamped = std::clamp(percent, 0.0f, 100.0f);
    if (terminal_) {
        constexpr int kWidth = 40;
        const int filled = static_cast<int>(std::lround(clamped * kWidth / 100.0f));
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(kWidth, '.');
        // Whole percent: a pass reports every record, and the line is drawn again only
        // when what it shows changes.
        char percent_text[8];
        std::snprintf(percent_text, sizeof percent_text, "%3ld%%", std::lround(clamped));
        std::string line = "\r" + status_;
        line.resize(std::max<std::size_t>(line.size(), 21), ' ');
        line += " [" + bar + "] " + percent_text;
        if (progress_line_open_ && line == progress_text_)
            return;
        progress_text_ = line;
        std::fputs(line.c_str(), out_);
        std::fflush(out_);
        progress_line_open_ = true;
    } else {
        const int decile = static_cast<int>(clamped / 10.0f);
        if (decile == last_plain_decile_)
            return;
        last_plain_decile_ = decile;
        Print("[progress] " + status_ + " " + std::to_string(decile * 10) + "%");
    }
}

void CliConsole::ShowMessage(const std::string& text, MessageIcon icon, const std::string& title) {
    const char* kind = icon == MessageIcon::Error         ? "error"
                       : icon == MessageIcon::Information ? "note"
                                                          : "message";
    Print(std::string("[") + kind + "] " + title + ": " + PlainText(text));
}

bool CliConsole::SawResult(const std::string& text) const {
    return std::find(results_.begin(), results_.end(), text) != results_.end();
}

}  // namespace pelicoro::cli
