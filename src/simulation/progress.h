// Progress rows of the setup and the evolution. The stages report each mark through a sink
// that the caller passes down, so that they do no console output of their own; a sink that
// discards everything runs them silently.
#pragma once

#include <string_view>

namespace quolantor {

// Marks of the progress rows: the ruler, the two setup rows and the drift tables. The
// consoles of this platform are UTF-8, so the code-page-437 block bytes 0xB0, 0xB1 and 0xCD
// are written as the block characters they stand for.
inline constexpr std::string_view RulerMark = "_";
inline constexpr std::string_view LightShadeMark = "\xE2\x96\x91";  // U+2591, byte 0xB0
inline constexpr std::string_view MediumShadeMark = "\xE2\x96\x92"; // U+2592, byte 0xB1
inline constexpr std::string_view DoubleLineMark = "\xE2\x95\x90";  // U+2550, byte 0xCD

class ProgressSink {
  public:
    virtual ~ProgressSink() = default;
    // One mark, shown at once so that a row grows while the user watches.
    virtual void Mark(std::string_view mark) = 0;
    // The end of a row.
    virtual void EndRow() = 0;
    // The digit of timePoint mod 10: the mark of a recorded time point.
    void Digit(int timePoint) {
        const char digit = static_cast<char>('0' + timePoint % 10);
        Mark(std::string_view(&digit, 1));
    }
};

// Discards every mark.
class SilentProgress final : public ProgressSink {
  public:
    void Mark(std::string_view) override {}
    void EndRow() override {}
};

} // namespace quolantor
