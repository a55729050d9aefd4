#pragma once

// Helpers shared by the hexfile tests: temporary files, well-formed records, and the
// message boxes a console saw.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "console/Console.h"
#include "support/RecordingConsole.h"

namespace pelicoro::test {

// A fresh directory under the system temp directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "hexfile-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes bytes, exactly as given, to a file below the directory; returns its UTF-8 path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path file = path_ / std::filesystem::path(AsU8(name));
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out << bytes;
        return Utf8(file);
    }

    static std::u8string AsU8(const std::string& s) { return std::u8string(s.begin(), s.end()); }
    static std::string Utf8(const std::filesystem::path& p) {
        const std::u8string u = p.u8string();
        return std::string(u.begin(), u.end());
    }

private:
    std::filesystem::path path_;
};

// Lines joined with the given line end, each line followed by it.
inline std::string Join(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string out;
    for (const std::string& line : lines) out += line + end;
    return out;
}

// A well-formed record: ":" length, offset, type, data, checksum, in capitals.
inline std::string Record(std::uint8_t type, std::uint16_t offset,
                          const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                       static_cast<std::uint8_t>(offset >> 8),
                                       static_cast<std::uint8_t>(offset & 0xFF), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<std::uint8_t>((0x100 - sum % 0x100) % 0x100));
    static const char* const kDigits = "0123456789ABCDEF";
    std::string line = ":";
    for (std::uint8_t b : bytes) {
        line += kDigits[b >> 4];
        line += kDigits[b & 0xF];
    }
    return line;
}

inline std::string DataRecord(std::uint16_t offset, std::size_t count, std::uint8_t first = 0) {
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < count; ++i) data.push_back(static_cast<std::uint8_t>(first + i));
    return Record(0, offset, data);
}

// One message box as the console saw it.
struct Box {
    std::string text;
    MessageIcon icon;
    std::string title;
    bool operator==(const Box&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Box& box) {
    return os << "{\"" << box.text << "\", icon " << static_cast<int>(box.icon) << ", \""
              << box.title << "\"}";
}

inline std::vector<Box> Boxes(const RecordingConsole& console) {
    std::vector<Box> out;
    for (const auto& e : console.events) {
        if (e.kind == RecordingConsole::Event::Kind::Message) out.push_back({e.text, e.icon, e.title});
    }
    return out;
}

// The texts the scanner shows, and the line suffix its line messages carry.
inline const std::string kNoColon = "错误的HEX文件。错误原因：行没有以冒号开头";
inline const std::string kBadFile = "错误的HEX文件，打开文件失败。";
inline const std::string kBadCharacter = "错误的HEX文件。错误原因：行中含有无效字符";
inline const std::string kLineTooLong = "错误的HEX文件。错误原因：行过长";
inline const std::string kOutsideWindow = "错误的HEX文件。错误原因：数据地址超出64KB范围";

inline std::string AtLine(const std::string& text, int line) {
    return text + "\r\n" + "HEX文件行：" + std::to_string(line);
}

inline Box NoColonBox(int line) { return {AtLine(kNoColon, line), MessageIcon::None, "Pelicoro"}; }
inline Box BadFileBox(int line) { return {AtLine(kBadFile, line), MessageIcon::Error, "错误"}; }
inline Box BadCharacterBox(int line) {
    return {AtLine(kBadCharacter, line), MessageIcon::Error, "错误"};
}
inline Box LineTooLongBox(int line) {
    return {AtLine(kLineTooLong, line), MessageIcon::Error, "错误"};
}
inline Box OutsideWindowBox(int line) {
    return {AtLine(kOutsideWindow, line), MessageIcon::Error, "错误"};
}
inline Box FileMissingBox() { return {"文件不存在。", MessageIcon::Error, "打开文件错误"}; }

}  // namespace pelicoro::test
