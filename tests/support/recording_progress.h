// A progress sink that keeps every mark, for tests of the progress rows.
#pragma once

#include "simulation/progress.h"

#include <string>

namespace quolantor::test {

class RecordingProgress final : public ProgressSink {
  public:
    std::string Text; // the marks, with "\n" at the end of each row
    void Mark(std::string_view mark) override { Text.append(mark); }
    void EndRow() override { Text.push_back('\n'); }
};

} // namespace quolantor::test
